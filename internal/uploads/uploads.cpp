/*
 * Stores uploaded images under random keys and serves stored objects by key, keeping proofs
 * private. The request uploads go through Save, which unpacks the form, into SaveBytes, where
 * SaveFile joins with a file already parsed. The type comes from the leading bytes of the content,
 * not from the name or type the client gives. Serving settles the caller, then the access, and
 * only then reads the store. The With... setters change members that requests read without a lock,
 * so they must be called before serving starts.
 */
#include "internal/uploads/uploads.hpp"

#include <openssl/rand.h>

#include <boost/json/object.hpp>
#include <iterator>
#include <sstream>

#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/multipart/multipart.hpp"
#include "pkg/storage/storage.hpp"
#include "pkg/httpresponse/failure.hpp"

namespace uploads {
namespace {

// Sniffing looks at no more than this, as browsers do.
constexpr size_t kSniffLen = 512;

struct AllowedType {
  std::string_view type;
  std::string_view ext;
};
// Each type DetectImageType can return needs a row here; a detected type without one is refused as
// unsupported.
constexpr AllowedType kAllowed[] = {
    {"image/jpeg", ".jpg"},
    {"image/png", ".png"},
    {"image/webp", ".webp"},
    {"image/gif", ".gif"},
};

// Passive content only: a file dropped into the directory by hand must never be
// served as a page or a script from this origin.
struct ExtType {
  std::string_view ext;
  std::string_view type;
};
// Wider than the upload list, as objects may reach the store by other ways. Entries must be lower
// case with their dot, because the lookup lowers only the key's extension.
constexpr ExtType kExtTypes[] = {
    {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},       {".png", "image/png"},
    {".webp", "image/webp"},     {".gif", "image/gif"},         {".avif", "image/avif"},
    {".pdf", "application/pdf"}, {".json", "application/json"}, {".wasm", "application/wasm"},
};

// Sixteen random bytes become 32 hex digits, the high half first: 0xA7 gives "a7". With ".jpg" the
// key is the prefix plus 36 characters. If the random source fails it throws rather than use a
// guessable key.
std::string NewKey(std::string_view prefix, std::string_view ext) {
  unsigned char buf[16];
  if (RAND_bytes(buf, sizeof buf) != 1) throw errors::Text("uploads: random source failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key(prefix);
  for (unsigned char b : buf) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0xF]);
  }
  key.append(ext);
  return key;
}

// Nothing is stored until a type is found, so a refused file leaves no object behind. Empty data
// matches no signature and is refused as unsupported. The returned URL includes the key's prefix.
std::string SaveBytes(storage::Store& store, std::string_view data, std::string_view prefix) {
  std::string type = DetectImageType(data.substr(0, kSniffLen));
  std::string_view ext;
  for (const auto& a : kAllowed) {
    if (a.type == type) ext = a.ext;
  }
  if (ext.empty()) throw errors::Error(ErrUnsupportedType);
  std::string key = NewKey(prefix, ext);
  std::istringstream in{std::string(data)};
  store.Put(key, in);
  return std::string(kPublicPrefix) + key;
}

std::string Save(storage::Store& store, const httpserver::Request& req, std::string_view prefix) {
  // The limit covers the whole body with its multipart framing, so the largest acceptable file is
  // slightly smaller than kMaxUploadBytes.
  if (req.body_too_large || req.body.size() > static_cast<size_t>(kMaxUploadBytes)) {
    throw errors::Error(ErrFormInvalid);
  }
  multipart::Form form;
  try {
    form = multipart::Parse(req.headers.Get("Content-Type"), req.body);
  } catch (const errors::Error&) {
    throw errors::Error(ErrFormInvalid);
  }
  const multipart::File* file = form.FirstFile("file");
  if (file == nullptr) throw errors::Error(ErrMissingFile);
  return SaveBytes(store, file->data, prefix);
}

// Separates the client's mistakes, which Upload answers with 400 and their own text, from server
// failures. A new upload error has to be added here or it is reported as an internal one.
bool IsUploadError(const std::exception& e) {
  return errors::Is(e, ErrFormInvalid) || errors::Is(e, ErrMissingFile) ||
         errors::Is(e, ErrUnsupportedType);
}

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Invalid keys, missing objects and refused private ones all get this same answer, so a caller
// cannot tell from it that a private object exists.
void NotFound(const httpserver::Request& req, httpserver::Response& res) {
  httpresponse::Error(res, 404, req.request_id, httpresponse::kNotFound, "object not found");
}

}  // namespace

std::string DetectImageType(std::string_view head) {
  if (head.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (head.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return "image/gif";
  // A WebP file has "RIFF", four size bytes that are skipped, then "WEBPVP" at offsets 8 to 13,
  // hence the 14. The length test also keeps substr from throwing on shorter input.
  if (head.size() >= 14 && head.starts_with("RIFF") && head.substr(8, 6) == "WEBPVP") {
    return "image/webp";
  }
  return {};
}

// Only the last extension of the last path part counts: "a.tar.PNG" gives image/png, and "a.png/b"
// has none. Unknown or missing extensions fall back to a plain byte stream.
std::string ContentTypeForKey(std::string_view key) {
  std::string_view name = key;
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& e : kExtTypes) {
      if (e.ext == ext) return std::string(e.type);
    }
  }
  return "application/octet-stream";
}

// The first flag of the result says private, the second allowed. A public object returns false for
// both, so Allowed means something only when Private is set. The owner or a holder of any one of
// the read permissions is let in.
ProofAccess DecideProofAccess(std::string_view key, const ProofOwner& owner, const Caller* caller) {
  if (!owner.referenced && !key.starts_with(kProofPrefix)) return {false, false};
  ProofAccess access{true, false};
  if (caller == nullptr) return access;
  // An owner id of 0 means that no owner is known, and it must not match a caller whose id is also
  // 0.
  if (owner.owner_user_id != 0 && owner.owner_user_id == caller->ID()) {
    access.Allowed = true;
    return access;
  }
  for (auto perm : kProofReadPermissions) {
    if (caller->HasPermission(perm)) {
      access.Allowed = true;
      break;
    }
  }
  return access;
}

// The lookup is optional. What it throws is passed on to Serve, which answers with an internal
// error instead of treating the object as public.
ProofAuthorizer NewProofRule(ProofOwnerLookup lookup) {
  return [lookup = std::move(lookup)](const httpserver::Request& req, std::string_view key,
                                      const Caller* caller) {
    ProofOwner owner;
    if (lookup) owner = lookup(req, key);
    return DecideProofAccess(key, owner, caller);
  };
}

std::string SaveUpload(storage::Store& store, const httpserver::Request& req) {
  return Save(store, req, "");
}

std::string SaveProofUpload(storage::Store& store, const httpserver::Request& req) {
  return Save(store, req, kProofPrefix);
}

std::string SaveFile(storage::Store& store, const multipart::File& file, std::string_view prefix) {
  return SaveBytes(store, file.data, prefix);
}

Handler::Handler(std::shared_ptr<storage::Store> store, std::string upload_dir)
    : store_(std::move(store)), upload_dir_(std::move(upload_dir)) {}

Handler& Handler::WithProofAuthorizer(ProofAuthorizer authorizer) {
  authorizer_ = std::move(authorizer);
  return *this;
}

Handler& Handler::WithAuthenticator(TokenAuthenticator authenticator) {
  authenticator_ = std::move(authenticator);
  return *this;
}

Handler& Handler::WithCaller(CallerFunc caller) {
  caller_ = std::move(caller);
  return *this;
}

void Handler::Upload(httpserver::Request& req, httpserver::Response& res) const {
  std::string url;
  try {
    url = SaveUpload(*store_, req);
  } catch (const std::exception& e) {
    if (IsUploadError(e)) {
      httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, e.what());
      return;
    }
    httpresponse::Internal(res, req.request_id, req.Log(), e);
    return;
  }
  httpresponse::OK(res, 201, req.request_id, boost::json::object{{"url", url}});
}

void Handler::Serve(httpserver::Request& req, httpserver::Response& res) const {
  const std::string key(req.PathParam("key"));
  if (key.empty()) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError, "missing key");
    return;
  }
  // Flat keys only: "..", separators and NUL never reach the store.
  if (!storage::ValidKey(key)) {
    NotFound(req, res);
    return;
  }

  CallerPtr caller = caller_ ? caller_(req) : nullptr;
  if (!caller && authenticator_) {
    // Links in <img> tags cannot send a header, so the token may come in the
    // query. A bad token only means anonymous; it is never logged.
    const std::string raw_token = req.Query("token");
    std::string_view token = TrimSpace(raw_token);
    if (!token.empty()) {
      try {
        caller = authenticator_(token);
      } catch (const std::exception& e) {
        // A bad token means anonymous; a token that could not be checked is
        // the server's failure, never a "not found".
        if (httpresponse::IsDatabaseFailure(e)) {
          httpresponse::Internal(res, req.request_id, req.Log(), e);
          return;
        }
        caller = nullptr;
      }
    }
  }

  // Starts as private and not allowed, so a handler without an authorizer serves nothing. A proof
  // key stays private even if the authorizer calls it public.
  ProofAccess access{true, false};
  if (authorizer_) {
    try {
      access = authorizer_(req, key, caller.get());
    } catch (const std::exception& e) {
      httpresponse::Internal(res, req.request_id, req.Log(), e);
      return;
    }
    if (key.starts_with(kProofPrefix)) access.Private = true;
  }
  if (access.Private && !access.Allowed) {
    NotFound(req, res);
    return;
  }

  // The whole object is read before any header is set, so a failed read can still be answered with
  // an error.
  std::string bytes;
  try {
    auto in = store_->Get(key);
    bytes.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
    if (in->bad()) throw errors::Text("read " + key + ": I/O error");
  } catch (const std::exception& e) {
    if (errors::Is(e, storage::ErrNotFound) || errors::Is(e, storage::ErrInvalidKey)) {
      NotFound(req, res);
      return;
    }
    httpresponse::Internal(res, req.request_id, req.Log(), e);
    return;
  }
  res.headers.Set("Content-Type", ContentTypeForKey(key));
  // Long caching suits public objects because each upload gets a new random key and does not
  // replace an old one. Private ones must not be stored, since access depends on the caller.
  res.headers.Set("Cache-Control",
                  access.Private ? "private, no-store" : "public, max-age=31536000, immutable");
  res.status = 200;
  res.body = std::move(bytes);
}

std::shared_ptr<Handler> NewHandler(std::shared_ptr<storage::Store> store, std::string upload_dir) {
  return std::make_shared<Handler>(std::move(store), std::move(upload_dir));
}

}  // namespace uploads
