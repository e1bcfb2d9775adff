#pragma once
// Report records as JSON values, for answers composed key by key (their keys
// in alphabetical order).
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <vector>

#include "pkg/jsonx/describe.hpp"

namespace reports {

template <class V>
boost::json::value JSONOf(const V& v) {
  return boost::json::parse(jsonx::ToJSON(v));
}

// An empty list is written as null.
template <class Row>
boost::json::value ListOrNull(const std::vector<Row>& rows) {
  if (rows.empty()) return nullptr;
  return JSONOf(rows);
}

}  // namespace reports
