/*
 * Checks address input against length, presence and pairing rules, and turns path text into a
 * 64-bit id. Validation runs through one helper that throws at the first broken rule, so the order
 * of the calls decides which message the client sees.
 */
#include "internal/account/model.hpp"

#include <limits>


namespace account {
namespace {

void Check(bool failed, const char* rule) {
  if (failed) throw errors::WithText(ErrInvalidAddress, std::string("invalid address: ") + rule);
}

}  // namespace

void Validate(const AddressInput& in) {
  Check(in.label.size() > 100, "label maksimal 100 karakter");
  Check(in.contact_name.size() > 255, "nama penerima maksimal 255 karakter");
  Check(in.phone.size() > 50, "nomor telepon maksimal 50 karakter");
  Check(in.line1.empty(), "alamat (line1) wajib diisi");
  Check(in.city.size() > 150, "kota maksimal 150 karakter");
  Check(in.province && in.province->size() > 150, "provinsi maksimal 150 karakter");
  Check(in.postal_code.size() > 20, "kode pos maksimal 20 karakter");
  Check(in.country.size() > 100, "negara maksimal 100 karakter");
  // Only presence is compared, so one coordinate alone is refused while out-of-range values pass.
  Check(in.latitude.has_value() != in.longitude.has_value(),
        "latitude dan longitude harus dikirim berpasangan");
}

int64_t ParseID(std::string_view text) {
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  // The whole text is scanned before any arithmetic, so a long number with a stray letter gives 0,
  // not a limit.
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  // Accumulate toward the sign so that the minimum itself reads exactly.
  int64_t v = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (negative) {
      // Tested before multiplying, because signed overflow is undefined. With d = 8 the bound is
      // -922337203685477580, so the minimum still reads exactly; with d = 9 it is
      // -922337203685477579 and the result clamps.
      if (v < (std::numeric_limits<int64_t>::min() + d) / 10)
        return std::numeric_limits<int64_t>::min();
      v = v * 10 - d;
    } else {
      if (v > (std::numeric_limits<int64_t>::max() - d) / 10)
        return std::numeric_limits<int64_t>::max();
      v = v * 10 + d;
    }
  }
  return v;
}

}  // namespace account
