#pragma once
// A small object store over one local directory: one file per key, written
// atomically (temporary file, then rename) with owner-only permissions, and
// durably (the file flushed before the rename, the folder after it).
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"

namespace storage {

inline const errors::Kind ErrInvalidKey{"storage: invalid key"};
inline const errors::Kind ErrNotFound{"storage: object not found"};

class Store {
 public:
  virtual ~Store() = default;
  // Writes the stream's bytes under the key, replacing an existing object.
  virtual void Put(std::string_view key, std::istream& in) = 0;
  // Opens the object for reading; the stream is released by the caller.
  virtual std::unique_ptr<std::istream> Get(std::string_view key) = 0;
  virtual void Delete(std::string_view key) = 0;
  virtual bool Exists(std::string_view key) = 0;
};

// Files live directly in the root: a key is one file name. Keys that are empty,
// start with "." or hold "..", "/", "\" or NUL are refused with ErrInvalidKey, so
// no key can reach outside the root, alias another key or read a temporary file.
class Local : public Store {
 public:
  // Makes the path absolute and creates it with its parents (0755).
  static std::shared_ptr<Local> New(const std::string& dir);

  void Put(std::string_view key, std::istream& in) override;
  // Convenience for bytes already in memory.
  void Put(std::string_view key, std::string_view bytes);
  std::unique_ptr<std::istream> Get(std::string_view key) override;
  // A missing object is not an error.
  void Delete(std::string_view key) override;
  bool Exists(std::string_view key) override;

  const std::string& Dir() const { return dir_; }

  // Sees each durable step of Put as it is done, in order: "sync" (the
  // temporary file's data), "rename" (into place), "sync dir" (the folder, so
  // the rename itself survives a power cut). A non-zero errno it returns fails
  // the step as the system would. For tests; unset in the server.
  using StepHook = std::function<int(std::string_view step, const std::string& path)>;
  void SetStepHook(StepHook hook) { step_hook_ = std::move(hook); }
  // The file path of a key; throws ErrInvalidKey.
  std::string Resolve(std::string_view key) const;

 private:
  explicit Local(std::string dir) : dir_(std::move(dir)) {}
  int Step(std::string_view step, const std::string& path) const {
    return step_hook_ ? step_hook_(step, path) : 0;
  }

  std::string dir_;
  StepHook step_hook_;
};

// True when the key names a file inside the root (see Local).
bool ValidKey(std::string_view key);

}  // namespace storage
