/*
 * Builds, wraps and searches errors that are linked to their causes by shared pointers. Wrapping
 * clones the cause onto the heap, so a chain outlives the exception it was made from, and the
 * searches walk it from the outermost error inward. The overloads for std::exception look for an
 * Error by dynamic_cast and hand it to the Error version.
 */
#include "pkg/errors/errors.hpp"

#include <typeinfo>

namespace errors {

// Only the address of the kind is stored, so the kind must outlive every error made from it.
Error::Error(const Kind& kind) : kind_(&kind), message_(kind.text) {}
Error::Error(const Kind* kind, std::string message) : kind_(kind), message_(std::move(message)) {}
Error::Error(const Kind* kind, std::string message, ErrorPtr cause)
    : kind_(kind), message_(std::move(message)), cause_(std::move(cause)) {}

// This makes a plain Error; a derived type has to override it or wrapping cuts off its own fields.
ErrorPtr Error::Clone() const { return std::make_shared<Error>(*this); }

Error New(const Kind& kind) { return Error(kind); }
Error Text(std::string message) { return Error(nullptr, std::move(message)); }
Error WithText(const Kind& kind, std::string message) { return Error(&kind, std::move(message)); }

Error Wrap(std::string_view prefix, const Error& cause, const Kind* kind) {
  std::string text(prefix);
  text += ": ";
  text += cause.Message();
  return Error(kind, std::move(text), cause.Clone());
}

Error Wrap(std::string_view prefix, const std::exception& cause, const Kind* kind) {
  // Without this check an Error caught as std::exception would keep its text but lose its kind and
  // causes.
  if (auto* e = dynamic_cast<const Error*>(&cause)) return Wrap(prefix, *e, kind);
  return Wrap(prefix, Text(cause.what()), kind);
}

bool Is(const Error& err, const Kind& kind) {
  for (const Error* e = &err; e != nullptr; e = e->Cause().get()) {
    if (e->KindOf() == &kind) return true;
  }
  return false;
}

bool Is(const std::exception& err, const Kind& kind) {
  if (auto* e = dynamic_cast<const Error*>(&err)) return Is(*e, kind);
  return false;
}

const Kind* AnsweredKind(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause().get()) {
    if (e->KindOf() != nullptr && e->KindOf()->answer.status != 0) return e->KindOf();
  }
  return nullptr;
}

const Kind* AnsweredKind(const std::exception& err) {
  if (auto* e = dynamic_cast<const Error*>(&err)) return AnsweredKind(*e);
  return nullptr;
}

ErrorPtr WithoutAnswers(const Error& err) {
  // A typed error (a database error) is kept whole: its kinds answer nothing.
  if (typeid(err) != typeid(Error)) return err.Clone();
  const Kind* kind = err.KindOf();
  // Only kinds with an answer are dropped; others stay findable with Is.
  if (kind != nullptr && kind->answer.status != 0) kind = nullptr;
  return std::make_shared<Error>(kind, err.Message(),
                                 err.Cause() ? WithoutAnswers(*err.Cause()) : nullptr);
}

ErrorPtr Capture(const std::exception& e) {
  if (auto* err = dynamic_cast<const Error*>(&e)) return err->Clone();
  return std::make_shared<Error>(Text(e.what()));
}

}  // namespace errors
