// The checkout fingerprint: the documented compact text of the five members,
// so that receipts written by any version of the server compare equal.
#include <gtest/gtest.h>

#include "internal/cart/model.hpp"

namespace cart {
namespace {

// Pins exact digests, so a change in member order, spacing or escaping fails here before it can
// orphan stored receipts.
TEST(CheckoutFingerprint, DigestOfTheCompactText) {
  CheckoutInput empty;
  EXPECT_EQ(Fingerprint(empty), "c3f6f8e97468ca4b81699f83358a354d72adc877fd025d496050523cef8db33b");

  CheckoutInput full;
  full.warehouse_id = 7;
  full.payment_method = "transfer";
  full.shipping_address = "Jl. A <1> & B";
  // U+2028, like the angle brackets and ampersand in the address, is a character some JSON writers
  // escape, so the digest also fixes how jsonx writes it.
  full.notes = "x\u2028y";
  full.voucher_code = "V1";
  full.idempotency_key = "not part of it";
  EXPECT_EQ(Fingerprint(full), "ff4f2567e10cbfdadff367b11facc028960dfcb073f499064f98416648986dce");
}

TEST(CheckoutFingerprint, WhatTellsTwoCheckoutsApart) {
  CheckoutInput base;
  base.payment_method = "transfer";
  base.notes = "pagi";
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(CheckoutInput&);
    bool same;
  };
  // Each case changes one member of base. The voucher is absent there, so setting it to an empty
  // string must already change the digest.
  const Case cases[] = {
      {"another key", [](CheckoutInput& in) { in.idempotency_key = "k2"; }, true},
      {"absent notes", [](CheckoutInput& in) { in.notes.reset(); }, false},
      {"empty notes", [](CheckoutInput& in) { in.notes = ""; }, false},
      {"another warehouse", [](CheckoutInput& in) { in.warehouse_id = 2; }, false},
      {"empty voucher", [](CheckoutInput& in) { in.voucher_code = ""; }, false},
      {"address", [](CheckoutInput& in) { in.shipping_address = "pagi"; }, false},
  };
  for (const Case& c : cases) {
    CheckoutInput other = base;
    c.change(other);
    EXPECT_EQ(Fingerprint(other) == Fingerprint(base), c.same) << c.name;
  }
  // The same distinction with every other member left at its default.
  CheckoutInput absent;
  CheckoutInput empty_notes;
  empty_notes.notes = "";
  EXPECT_NE(Fingerprint(absent), Fingerprint(empty_notes));
}

}  // namespace
}  // namespace cart
