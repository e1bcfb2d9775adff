#pragma once
// The success envelopes for described records (see pkg/jsonx/describe.hpp):
// the data is written straight into the answer's body, with no JSON tree in
// between. Include only in handlers that answer described records.
//
//   httpresponse::OK(res, 200, req.request_id, warehouse_view);
//   httpresponse::OKPaginated(res, 200, req.request_id, rows, page, per_page, total);
//   Input in; if (!httpresponse::Decode(req, res, in)) return;
#include <optional>
#include <vector>

#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/jsonx/describe.hpp"

namespace httpresponse {

// A described record, or a vector or optional of them.
template <class V>
concept DescribedData = jsonx::Described<V> || (jsonx::detail::IsVector<V>::value &&
                                                 jsonx::Described<typename V::value_type>) ||
                        (jsonx::detail::IsOptional<V>::value &&
                         jsonx::Described<typename V::value_type>);

template <DescribedData V>
void OK(httpserver::Response& res, int status, std::string_view request_id, const V& data,
        const jsonx::WriteContext* ctx = nullptr) {
  jsonx::WriteValue(data, BeginData(res), ctx);
  EndData(res, status, request_id);
}

template <DescribedData V>
void OKPaginated(httpserver::Response& res, int status, std::string_view request_id,
                 const V& data, int64_t page, int64_t per_page, int64_t total,
                 const jsonx::WriteContext* ctx = nullptr) {
  jsonx::WriteValue(data, BeginData(res), ctx);
  Pagination p{page, per_page, total};
  EndData(res, status, request_id, &p);
}

// The paginated envelope with the members of a described record added to
// meta after request_id (a list's summary: struct Meta { Summary summary; }).
template <DescribedData V, jsonx::Described M>
void OKPaginatedWithMeta(httpserver::Response& res, int status, std::string_view request_id,
                         const V& data, int64_t page, int64_t per_page, int64_t total,
                         const M& meta, const jsonx::WriteContext* ctx = nullptr) {
  jsonx::WriteValue(data, BeginData(res), ctx);
  std::string members;
  jsonx::WriteRecord(meta, members, ctx);
  Pagination p{page, per_page, total};
  EndData(res, status, request_id, &p,
          std::string_view(members).substr(1, members.size() - 2));  // without the braces
}

// DecodeJSON for a described request record: the same four messages and
// member-path type errors. Answers 400 and returns false on failure.
template <jsonx::Described T>
bool Decode(const httpserver::Request& req, httpserver::Response& res, T& out) {
  return DecodeJSON(req, res, [&](const boost::json::value& v) { out = jsonx::Read<T>(v); });
}

}  // namespace httpresponse
