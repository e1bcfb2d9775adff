#include "pkg/httpserver/http.hpp"

#include <boost/url/parse_query.hpp>

#include "pkg/logger/logger.hpp"

namespace httpserver {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

namespace {

// EqualFold with the lengths compared first, in place: most names in a list
// differ in length from the one looked for.
inline bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && EqualFold(a, b);
}

}  // namespace

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& f : Fields()) {
    if (SameName(f.name, name)) return f.value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& f : Fields()) {
    if (SameName(f.name, name)) return true;
  }
  return false;
}

void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Put(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) { Put(name, value); }

namespace {

// A kept slot mostly holds the very text it is given again: a connection's
// requests and answers carry the same fields in the same order, mostly with
// the same values, and comparing costs less than copying.
void Refill(std::string& slot, std::string_view text) {
  if (std::string_view(slot) != text) slot.assign(text);
}

}  // namespace

void Headers::Put(std::string_view name, std::string_view value) {
  if (used_ < fields_.size()) {
    Refill(fields_[used_].name, name);
    Refill(fields_[used_].value, value);
  } else {
    // Room for a usual header set at once instead of growing 1, 2, 4, 8.
    if (fields_.capacity() == 0) fields_.reserve(8);
    fields_.push_back(Field{std::string(name), std::string(value)});
  }
  ++used_;
}

void Headers::Del(std::string_view name) {
  // The removed fields' slots move behind the used ones, storage and all.
  size_t kept = 0;
  for (size_t i = 0; i < used_; ++i) {
    if (SameName(fields_[i].name, name)) continue;
    if (kept != i) std::swap(fields_[kept], fields_[i]);
    ++kept;
  }
  used_ = kept;
}

void Headers::Recycle() {
  // What a usual request or answer needs is kept; a large header section's
  // storage is not held for the rest of the connection.
  constexpr size_t kKeepFields = 32;
  constexpr size_t kKeepBytes = 4096;
  size_t bytes = 0;
  for (const auto& f : fields_) bytes += f.name.capacity() + f.value.capacity();
  if (fields_.size() > kKeepFields || bytes > kKeepBytes) {
    std::vector<Field>().swap(fields_);
  }
  used_ = 0;
}

void Request::Recycle() {
  // Member by member rather than by assigning a new request, which built and
  // moved every member only to move the kept storage back: the texts, the
  // lists and the id keep their storage for the connection's next request.
  static_assert(sizeof(Request) == 440, "a new member of Request must be reset here too");
  method.clear();
  target.clear();
  path.clear();
  raw_query.clear();
  headers.Recycle();
  std::string().swap(body);  // a body's memory is not kept
  content_length.reset();
  body_too_large = false;
  remote_ip.clear();
  remote_port = 0;
  received_at = {};
  route_pattern.clear();
  path_params.clear();
  request_id.clear();
  query_.reset();
  log_.reset();
  log_base_.reset();
  values_.clear();
}

void Response::Recycle() {
  // Member by member, as Request::Recycle. A usual answer's body buffer is
  // kept for the next one; a large one goes.
  static_assert(sizeof(Response) == 152, "a new member of Response must be reset here too");
  constexpr size_t kKeepBody = 8192;
  status = 0;
  headers.Recycle();
  body.clear();
  if (body.capacity() > kKeepBody) std::string().swap(body);
  file_path.reset();
  close_connection = false;
  after_answer = nullptr;
}

void Response::AfterAnswer(std::function<void()> work) {
  if (!after_answer) {
    after_answer = std::move(work);
    return;
  }
  // Each step on its own: one that fails does not cost the next.
  after_answer = [first = std::move(after_answer), then = std::move(work)] {
    httpserver::RunAfterAnswer(first);
    httpserver::RunAfterAnswer(then);
  };
}

void Response::RunAfterAnswer() {
  httpserver::RunAfterAnswer(std::exchange(after_answer, nullptr));
}

void RunLogged(const std::function<void()>& job, std::string_view what) noexcept {
  if (!job) return;
  try {
    job();
  } catch (const std::exception& e) {
    logger::Default()->Error(what, {{"err", boost::json::string(e.what())}});
  } catch (...) {
    logger::Default()->Error(what, {{"err", "unknown exception"}});
  }
}

void Request::ParseQuery() const {
  query_.emplace();
  if (raw_query.empty()) return;
  auto parsed = boost::urls::parse_query(raw_query);
  if (!parsed) return;
  // Keys and values arrive percent-encoded; '+' stands for a space in forms.
  boost::urls::encoding_opts opt;
  opt.space_as_plus = true;
  for (auto param : *parsed) {
    query_->emplace_back(param.key.decode(opt),
                         param.has_value ? param.value.decode(opt) : std::string());
  }
}

std::string Request::Query(std::string_view name) const {
  auto v = QueryOpt(name);
  return v ? *v : std::string();
}

std::optional<std::string> Request::QueryOpt(std::string_view name) const {
  if (!query_) ParseQuery();
  for (const auto& [k, v] : *query_) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Request::QueryAll(std::string_view name) const {
  if (!query_) ParseQuery();
  std::vector<std::string> out;
  for (const auto& [k, v] : *query_) {
    if (k == name) out.push_back(v);
  }
  return out;
}

std::string_view Request::PathParam(std::string_view name) const {
  for (const auto& [k, v] : path_params) {
    if (k == name) return v;
  }
  return {};
}

const logger::Logger& Request::Log() const {
  if (!log_ && log_base_) {
    log_ = std::make_shared<const logger::Logger>(logger::WithRequestID(*log_base_, request_id));
  }
  if (log_) return *log_;
  // Keep the default alive for the caller's use of the reference.
  static thread_local std::shared_ptr<const logger::Logger> fallback;
  fallback = logger::Default();
  return *fallback;
}

void PlainError(Response& res, std::string_view text, int status) {
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.status = status;
  res.body.assign(text);
  res.body.push_back('\n');
}

Gate::Gate(Decide decide) : decide_(std::make_shared<const Decide>(std::move(decide))) {}

void Gate::operator()(Request& req, Response& res, const Handler& next) const {
  if (auto* ahead = req.Value<Verdict>(decide_.get())) {
    // Taken once: the same gate met again further in decides afresh.
    Middleware act = std::move(ahead->act);
    req.SetValue(decide_.get(), std::shared_ptr<Verdict>());
    act(req, res, next);
    return;
  }
  (*decide_)(req).act(req, res, next);
}

bool Gate::DecideAhead(Request& req) const {
  Verdict v;
  try {
    v = (*decide_)(req);
  } catch (...) {
    // The chain's recovery answers it, as if the gate had thrown in place.
    v.refused = true;
    v.act = [err = std::current_exception()](Request&, Response&, const Handler&) {
      std::rethrow_exception(err);
    };
  }
  bool refused = v.refused;
  req.SetValue(decide_.get(), std::make_shared<Verdict>(std::move(v)));
  return refused;
}

}  // namespace httpserver
