#pragma once
// Errors are values with identity: a Kind names a business case and is compared
// by address, a message carries the full text a client may see, and a cause keeps
// the wrapped error recognisable at any depth.
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace errors {

// How a kind is answered to a client: an HTTP status, an error code and a
// fixed message (empty: the error's own text). Status 0: the kind has no
// answer of its own and the shared mapping treats it as any other failure.
struct Answer {
  int status = 0;
  std::string_view code;
  std::string_view message;
};

// A named error case, e.g. `inline const errors::Kind ErrNotFound{"not found"};`,
// with its answer when a client may be told of it:
// `inline const errors::Kind ErrNotFound{"not found", {404, httpresponse::kNotFound}};`.
// Two kinds are the same only if they are the same object.
struct Kind {
  const char* text;
  Answer answer{};
};

class Error;
using ErrorPtr = std::shared_ptr<const Error>;

class Error : public std::exception {
 public:
  // A bare error of a kind, with the kind's own text.
  explicit Error(const Kind& kind);
  // An error of a kind (or none) with its own text.
  Error(const Kind* kind, std::string message);
  // An error of a kind (or none) with its own text wrapping a cause. The text is
  // kept as given: use Wrap to get "outer: cause".
  Error(const Kind* kind, std::string message, ErrorPtr cause);
  ~Error() override = default;

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  const Kind* KindOf() const noexcept { return kind_; }
  const ErrorPtr& Cause() const noexcept { return cause_; }

  // Copies this error (with its concrete type) onto the heap, for wrapping.
  virtual ErrorPtr Clone() const;

 private:
  const Kind* kind_;
  std::string message_;
  ErrorPtr cause_;
};

// An error of a kind with the kind's own text.
Error New(const Kind& kind);
// A plain error with a text and no kind.
Error Text(std::string message);
// "prefix: cause text", keeping the cause in the chain. The kind of the new layer
// may be given; otherwise only the cause carries identity.
Error Wrap(std::string_view prefix, const Error& cause, const Kind* kind = nullptr);
// Wraps an arbitrary exception: its text becomes a plain error in the chain.
Error Wrap(std::string_view prefix, const std::exception& cause, const Kind* kind = nullptr);
// A kind with a different text, e.g. a message that embeds a value.
Error WithText(const Kind& kind, std::string message);

// True when this error or any cause in its chain has the kind.
bool Is(const Error& err, const Kind& kind);
bool Is(const std::exception& err, const Kind& kind);

// The first kind in the chain, outermost first, that carries an answer; nullptr
// when none does.
const Kind* AnsweredKind(const Error& err);
const Kind* AnsweredKind(const std::exception& err);

// The same chain, texts and concrete types without the kinds that carry an
// answer. A port hands on another domain's error this way when its own
// handlers answer that error as any failure of their own.
ErrorPtr WithoutAnswers(const Error& err);

// The first error in the chain of the given concrete type, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause().get()) {
    if (auto* t = dynamic_cast<const T*>(e)) return t;
  }
  return nullptr;
}
template <class T>
const T* As(const std::exception& err) {
  if (auto* e = dynamic_cast<const Error*>(&err)) return As<T>(*e);
  return nullptr;
}

// Turns any exception into a shared error pointer (a plain error for foreign types).
ErrorPtr Capture(const std::exception& e);

}  // namespace errors
