#pragma once
// Uploaded images: validated by content, stored under random keys in the local
// store, and served back by key. Payment and delivery proofs ("proof-" keys, or
// any file a payment points at) are private: only callers the proof authorizer
// allows may read them, and everyone else gets the same 404 as for a missing file.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/errors/errors.hpp"
#include "pkg/httpserver/http.hpp"

namespace multipart {
struct File;
}
namespace storage {
class Store;
}

namespace uploads {

inline const errors::Kind ErrFormInvalid{"request body too large or invalid multipart form"};
inline const errors::Kind ErrMissingFile{"missing 'file' multipart field"};
inline const errors::Kind ErrUnsupportedType{
    "unsupported file type; allowed: jpeg, png, webp, gif"};

// Largest request body an upload may have.
inline constexpr int64_t kMaxUploadBytes = 5 << 20;
// Public addresses of stored files start with this.
inline constexpr std::string_view kPublicPrefix = "/uploads/";
// Keys of the proof savers start with this; such a file is always private.
inline constexpr std::string_view kProofPrefix = "proof-";

// The signed-in user as the file route sees it.
class Caller {
 public:
  virtual ~Caller() = default;
  virtual int64_t ID() const = 0;
  virtual bool HasPermission(std::string_view permission) const = 0;
};
using CallerPtr = std::shared_ptr<const Caller>;

struct ProofAccess {
  bool Private = false;  // a proof, not served to everyone
  bool Allowed = false;  // this caller may read it
};

// Decides about one stored key for the caller (nullptr when anonymous); an
// exception is answered with 500.
using ProofAuthorizer =
    std::function<ProofAccess(const httpserver::Request&, std::string_view key, const Caller*)>;
// The caller that the optional bearer authentication put on the request, or null.
using CallerFunc = std::function<CallerPtr(const httpserver::Request&)>;
// The caller owning an access token, or null (or an exception) when it does not
// authenticate.
using TokenAuthenticator = std::function<CallerPtr(std::string_view token)>;

// Who a stored file belongs to, from the payments that refer to it.
struct ProofOwner {
  bool referenced = false;    // some payment's proof address is this file
  int64_t owner_user_id = 0;  // the buyer user of the first such payment; 0 when none
};
using ProofOwnerLookup =
    std::function<ProofOwner(const httpserver::Request&, std::string_view key)>;

// Holders of any of these may read every proof.
inline constexpr std::array<std::string_view, 4> kProofReadPermissions = {
    "fakturisasi.payments.verify", "distribution.delivery-orders.view",
    "distribution.shipments.view", "sales.sales-orders.view"};

// The proof rule: a file that no payment refers to and whose key does not start
// with "proof-" is public; any other is private and readable by its owning buyer
// and by holders of the proof permissions.
ProofAccess DecideProofAccess(std::string_view key, const ProofOwner& owner, const Caller* caller);
// An authorizer applying the rule; without a lookup no payment refers to any file,
// so only "proof-" keys are private.
ProofAuthorizer NewProofRule(ProofOwnerLookup lookup);

// The image type of a file from its first bytes ("image/jpeg", "image/png",
// "image/gif", "image/webp"), or empty for anything else.
std::string DetectImageType(std::string_view head);
// The type a stored file is served with, from its key's extension.
std::string ContentTypeForKey(std::string_view key);

// Save the request's multipart field "file"; return its public address. Throw the
// upload errors above for a bad request, other errors for storage trouble.
std::string SaveUpload(storage::Store& store, const httpserver::Request& req);
// The same with the private "proof-" prefix.
std::string SaveProofUpload(storage::Store& store, const httpserver::Request& req);
// For callers that parsed the form themselves.
std::string SaveFile(storage::Store& store, const multipart::File& file, std::string_view prefix);

class Handler {
 public:
  Handler(std::shared_ptr<storage::Store> store, std::string upload_dir);

  Handler& WithProofAuthorizer(ProofAuthorizer authorizer);
  // An empty authenticator leaves the token query parameter unused.
  Handler& WithAuthenticator(TokenAuthenticator authenticator);
  Handler& WithCaller(CallerFunc caller);

  // POST /api/v1/uploads: 201 {data: {url}}.
  void Upload(httpserver::Request& req, httpserver::Response& res) const;
  // GET /uploads/{key}: the file's bytes.
  void Serve(httpserver::Request& req, httpserver::Response& res) const;

  const std::string& UploadDir() const { return upload_dir_; }

 private:
  std::shared_ptr<storage::Store> store_;
  std::string upload_dir_;
  ProofAuthorizer authorizer_;
  TokenAuthenticator authenticator_;
  CallerFunc caller_;
};

std::shared_ptr<Handler> NewHandler(std::shared_ptr<storage::Store> store, std::string upload_dir);

}  // namespace uploads
