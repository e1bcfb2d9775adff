#pragma once
// Parsing of multipart/form-data request bodies held in memory.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/errors.hpp"

namespace multipart {

inline const errors::Kind ErrInvalidForm{"multipart: invalid form"};

struct File {
  std::string field;         // the form field name
  std::string filename;      // the name the client sent, as sent
  std::string content_type;  // the part's declared type, as sent
  std::string data;
};

struct Form {
  // Plain fields, in the order sent.
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  // File fields (parts with a non-empty file name), in the order sent.
  std::map<std::string, std::vector<File>, std::less<>> files;

  // The first file of the field, or nullptr.
  const File* FirstFile(std::string_view field) const;
  // The first value of the field, or empty.
  std::string Value(std::string_view field) const;
};

// Parses a body sent with the given Content-Type. Throws ErrInvalidForm (with a
// more precise text) when the type is not multipart/form-data with a boundary,
// or the body is malformed or truncated.
Form Parse(std::string_view content_type, std::string_view body);

// A media type's lower-cased type/subtype and parameters (names lower-cased,
// values unquoted). Returns false when the text does not parse.
bool ParseMediaType(std::string_view text, std::string& type,
                    std::map<std::string, std::string, std::less<>>& params);

}  // namespace multipart
