#pragma once
// Golden answers: a test records the answers it gets (status, the headers
// that matter, body) and compares them byte for byte with the file kept under
// tests/golden/data, after masking volatile values (times, request ids,
// tokens, uuids) the same way on both sides. See tests/golden/README.md.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace golden {

// What to mask before comparing. `keys`: JSON members whose value (string or
// number) is replaced by "<key>"; `patterns`: regular expressions (ECMAScript
// syntax) replaced by their text, applied in order after the keys. They are
// kept as text and compiled by Mask, so that users of this header do not
// instantiate std::regex.
struct Masks {
  std::vector<std::string> keys;
  std::vector<std::pair<std::string, std::string>> patterns;

  // request_id, token members, RFC 3339 / PostgreSQL times and uuids.
  static Masks Default();
  // Also bare dates (YYYY-MM-DD and the YYYYMMDD inside document numbers), for
  // answers that carry "today".
  Masks& WithDates();
  Masks& WithKeys(std::initializer_list<std::string> more);
};

std::string Mask(std::string_view text, const Masks& masks);

// The headers kept in a golden file when present; others vary or do not matter.
const std::vector<std::string>& HeadersThatMatter();

class Recorder {
 public:
  // The file tests/golden/data/<name>.golden, relative to the source tree (the
  // working directory of every test).
  explicit Recorder(std::string name, Masks masks = Masks::Default());

  // One exchange; `headers` may hold every header of the answer.
  void Add(std::string_view method, std::string_view target, std::string_view request_body,
           int status, const std::vector<std::pair<std::string, std::string>>& headers,
           std::string_view body);

  // A point of the recording to go back to, so that a step run again (after
  // a clock crossed a boundary, say) is recorded once.
  struct Mark {
    size_t size = 0;
    int count = 0;
  };
  Mark Here() const { return {text_.size(), count_}; }
  void Rewind(Mark m) {
    text_.resize(m.size);
    count_ = m.count;
  }

  // The recorded text, masked.
  const std::string& Text() const { return text_; }
  // Empty when the recording matches the file. With ERP_GOLDEN_UPDATE=1 the
  // file is written instead (and removed when nothing was recorded).
  std::string Check() const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  Masks masks_;
  std::string text_;
  int count_ = 0;
};

// "<suite>/<Fixture>.<Test>" for the running GoogleTest test.
std::string CurrentTestName(std::string_view suite);

// The first differing exchange of two recordings, for failure messages.
std::string FirstDifference(std::string_view want, std::string_view got);

}  // namespace golden
