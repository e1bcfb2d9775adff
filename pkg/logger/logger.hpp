#pragma once
// Structured JSON logging: one object per line on standard output with "time",
// "level" and "msg" first, then the event's fields in the order given.
#include <boost/json/value.hpp>

namespace boost::json {
class serializer;
}

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace logger {

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3 };

struct Field {
  std::string_view key;
  boost::json::value value;
};

// A field of text or a whole number, held without copying: for lines written
// on every request, which need no JSON value built and freed.
struct ScalarField {
  ScalarField(std::string_view k, std::string_view t) : key(k), text(t) {}
  ScalarField(std::string_view k, int64_t n) : key(k), number(n), is_number(true) {}
  ScalarField(std::string_view k, std::nullptr_t) : key(k), is_null(true) {}
  std::string_view key;
  std::string_view text;
  int64_t number = 0;
  bool is_number = false;
  bool is_null = false;
};

// Where finished lines go; serialises writes so lines never interleave.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view line) = 0;
};
// Standard output, buffered: lines reach it within a few milliseconds, and
// Flush writes whatever is still held (registered to run at exit; call it
// before leaving the process any other way).
std::shared_ptr<Sink> StdoutSink();
void Flush();
// The same buffering onto another descriptor, and its Flush (a no-op for
// sinks of other kinds).
std::shared_ptr<Sink> NewFdSink(int fd);
void FlushSink(Sink& sink);

// Collects lines in memory; for tests.
class MemorySink : public Sink {
 public:
  void Write(std::string_view line) override;
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class Logger {
 public:
  Logger(Level level, std::shared_ptr<Sink> sink);

  void Debug(std::string_view msg, std::initializer_list<Field> fields = {}) const {
    Log(Level::Debug, msg, fields);
  }
  void Info(std::string_view msg, std::initializer_list<Field> fields = {}) const {
    Log(Level::Info, msg, fields);
  }
  void Warn(std::string_view msg, std::initializer_list<Field> fields = {}) const {
    Log(Level::Warn, msg, fields);
  }
  void Error(std::string_view msg, std::initializer_list<Field> fields = {}) const {
    Log(Level::Error, msg, fields);
  }
  void Log(Level level, std::string_view msg, std::initializer_list<Field> fields) const;
  void Log(Level level, std::string_view msg, const std::vector<Field>& fields) const;
  // The same line as Log with these fields as JSON strings and numbers.
  void LogScalars(Level level, std::string_view msg,
                  std::initializer_list<ScalarField> fields) const {
    if (Enabled(level)) WriteScalars(level, msg, fields);
  }
  // The same whatever the minimum level: for lines that a setting of their
  // own turns on and off (the access log).
  void WriteScalars(Level level, std::string_view msg,
                    std::initializer_list<ScalarField> fields) const;

  bool Enabled(Level level) const { return level >= level_; }
  Level MinLevel() const { return level_; }

  // A logger that adds the field to every line (after time, level and msg).
  Logger With(std::string_view key, const boost::json::value& value) const;
  // The same for a text value, without building a JSON value first.
  Logger WithText(std::string_view key, std::string_view text) const;
  // True when With has bound the key, so a caller need not repeat it.
  bool Carries(std::string_view key) const;

 private:
  void Emit(Level level, std::string_view msg, const Field* begin, const Field* end) const;
  Logger Bind(std::string_view key, boost::json::serializer& value) const;

  Level level_;
  std::shared_ptr<Sink> sink_;
  std::string bound_;  // pre-rendered ,"key":value pairs of With
  std::vector<std::string> bound_keys_;
};

// The level for a LOG_LEVEL text: only debug, warn and error (any case) move it from info.
Level ParseLevel(std::string_view text);
// The JSON logger on standard output.
std::shared_ptr<Logger> New(std::string_view level_text);

// The process-wide default logger (info on stdout until SetDefault).
std::shared_ptr<const Logger> Default();
void SetDefault(std::shared_ptr<const Logger> l);

// A logger bound to a request id.
Logger WithRequestID(const Logger& base, std::string_view request_id);

// RFC 3339 with up to nine fractional digits, trailing zeros dropped, local zone.
std::string FormatTime(std::chrono::system_clock::time_point tp);

}  // namespace logger
