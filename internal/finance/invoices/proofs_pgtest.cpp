// The payment list of every payable kind, the buyer's payments, reviews
// written into the notes, proof uploads and who may download a proof.
#include "internal/finance/invoices/pgtest_fixture.hpp"

namespace finance::testing {
namespace {

// The first eight bytes are the PNG signature and the rest is filler, so this is no decodable
// image. Uploads of it must still succeed, which means the type check may look only at the leading
// bytes.
const std::string kPNG = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, 'p');

// Fixture for the payment tests. Rows go straight into the tables through pool_, which lets a test
// store payable kinds and notes of its choosing, while reads, reviews, uploads and downloads go
// through requests, so that routing and permission checks are covered too.
class PaymentReads : public FinanceDB {
 protected:
  void SetUp() override {
    FinanceDB::SetUp();
    // A skip in the base SetUp returns only from the base function. Without this check the User
    // call below would still run against a database that was not set up.
    if (IsSkipped()) return;
    // The viewer holds the payment permissions but is no buyer. The lists and reviews rely on the
    // first fact, the 403 from /payments/me on the second.
    viewer_ = User("viewer@finance.test", "finance_test_viewer",
                   R"({"fakturisasi.payments.view": true, "fakturisasi.payments.verify": true})");
  }
  // Inserts the row without any check on the payable, so type may be an unknown kind and payable
  // an id that no row has. The amount is always 10; absent notes or proof are stored as NULL.
  // Returns the new payment's id.
  int64_t PaymentRow(const std::string& number, const std::string& type, int64_t payable,
                     const std::string& date = "2027-01-10",
                     std::optional<std::string> notes = std::nullopt,
                     std::optional<std::string> proof = std::nullopt) {
    return pool_
        ->QueryRow(
            "INSERT INTO payments (payment_number, payable_type, payable_id, payment_date, "
            "amount, payment_method, notes, proof_url) VALUES ($1, $2, $3, $4::date, 10, 'cash', "
            "$5, $6) RETURNING id",
            number, type, payable, date, notes, proof)
        .Int64(0);
  }
  // A transaction without a store is stored with a NULL store_id. The customer sits on the
  // transaction itself, so a galon payment's customer can differ from customer_.
  int64_t Galon(const std::string& number, int64_t customer, std::optional<int64_t> store) {
    return pool_
        ->QueryRow(
            "INSERT INTO galon_transactions (transaction_number, customer_id, store_id, type, "
            "fulfillment_mode, quantity) VALUES ($1, $2, $3, 'refill', 'pickup', 1) RETURNING id",
            number, customer, store)
        .Int64(0);
  }
  // Keeps the order of the answer, so comparing the result with a list checks the sorting along
  // with the filtering. A row without payment_number throws and fails the test.
  std::vector<std::string> Numbers(const Answer& a) {
    std::vector<std::string> out;
    for (const auto& row : a.body.at("data").as_array()) {
      out.emplace_back(row.at("payment_number").as_string());
    }
    return out;
  }
  // NULL reads as the text <null>, which keeps it apart from empty notes in a comparison.
  std::string Notes(int64_t payment) {
    return std::string(
        pool_->QueryRow("SELECT COALESCE(notes, '<null>') FROM payments WHERE id = $1", payment)
            .Text(0));
  }
  // Builds a form with one part. The boundary XB must match the one in Upload's content type. The
  // file name has no extension and the part is labelled as plain bytes, so the server can learn
  // the image type only from the content.
  static std::string Multipart(const std::string& field, const std::string& bytes) {
    return "--XB\r\nContent-Disposition: form-data; name=\"" + field +
           "\"; filename=\"slip\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes +
           "\r\n--XB--\r\n";
  }
  // Goes through Send because the body is not JSON; Send needs the full path with /api/v1, which
  // the paths given to Call leave out. User 0 sends the request without a signed-in user.
  Answer Upload(int64_t payment, int64_t user, const std::string& body) {
    return Send("POST", "/api/v1/payments/" + std::to_string(payment) + "/proof", user,
                "multipart/form-data; boundary=XB", body);
  }
  // The key is the part after /uploads/, so a proof_url from an answer has to lose that prefix
  // first. The route lies outside /api/v1.
  Answer Download(const std::string& key, int64_t user) {
    return Send("GET", "/uploads/" + key, user, "", "");
  }
  // Each call gets its own idempotency key by counting calls_ up. A key made from the payment id
  // alone would repeat when one test reviews the same payment twice with different bodies.
  Answer Verify(int64_t payment, int64_t user, const std::string& body) {
    return Call("POST", "/payments/" + std::to_string(payment) + "/verify", user, body,
                Key("verify-" + std::to_string(payment) + "-" + std::to_string(++calls_)));
  }
  int64_t viewer_ = 0;
  // Starts at 0 in every test, since the framework builds a new fixture object for each, and only
  // grows within one.
  int calls_ = 0;
};

// Seven payments cover both spellings of the invoice and order kinds, the two galon kinds and one
// unknown kind. The first half checks the labels joined to each row, the second runs the list
// filters over the same rows.
TEST_F(PaymentReads, ListLabelsEveryPayableKind) {
  const int64_t store = Store("S1");
  const int64_t order = Order("invoiced", "100");
  pool_->Exec("UPDATE sales_orders SET store_id = $2, order_type = 'regular' WHERE id = $1", order,
              store);
  const int64_t inv = InsertInvoice({.number = "INV-1", .order = order});
  // An invoice without an order: its payment must show the number and customer but neither store
  // nor order type.
  const int64_t loose = InsertInvoice({.number = "INV-2"});
  // A second customer, so that "Customer C-2" on the galon rows can only come from the galon
  // transaction.
  const int64_t other = Customer("C-2", 0);
  const int64_t galon = Galon("GLN-1", other, store);
  // The dates lie one day apart, which makes the newest-first order P7 to P1 free of ties.
  PaymentRow("P1", "App\\Models\\Invoice", inv, "2027-01-01");
  PaymentRow("P2", "invoice", loose, "2027-01-02");
  PaymentRow("P3", "App\\Models\\SalesOrder", order, "2027-01-03");
  PaymentRow("P4", "sales_order", order, "2027-01-04");
  PaymentRow("P5", "galon", galon, "2027-01-05");
  PaymentRow("P6", "galon_deposit", galon, "2027-01-06");
  // Neither the kind nor the id leads to a known record. The payment must still be listed, just
  // without label, customer and store; a join that needs a match would drop it.
  PaymentRow("P7", "App\\Models\\Other", 4242, "2027-01-07");

  // Expected fields of one row. An empty string stands for a missing text field, and no store
  // means that the store_id key itself is missing.
  struct Label {
    const char* number;
    std::string label;
    std::string customer;
    std::optional<int64_t> store;
    std::string order_type;
  };
  // Read back from the database because Order returns only the id.
  const std::string so = OrderText(order, "so_number");
  const Label labels[] = {
      {"P1", "INV-1", "Customer C-1", store, "regular"},
      {"P2", "INV-2", "Customer C-1", std::nullopt, ""},
      {"P3", so, "Customer C-1", store, "regular"},
      {"P4", so, "Customer C-1", store, "regular"},
      {"P5", "GLN-1", "Customer C-2", store, "pos"},
      {"P6", "GLN-1", "Customer C-2", store, "pos"},
      {"P7", "", "", std::nullopt, ""},
  };
  Answer a = Call("GET", "/payments", viewer_);
  ASSERT_EQ(a.status, 200) << a.raw;
  const auto& rows = a.body.at("data").as_array();
  // Seven rows for seven payments: the joins neither drop the unknown kind nor double a row. The
  // check stops the test before the lookups below.
  ASSERT_EQ(rows.size(), 7u);
  for (const Label& l : labels) {
    SCOPED_TRACE(l.number);
    // Points into a.body, so it is valid only until a is assigned again, which happens after this
    // loop. Looking the row up by number keeps the label check independent of the sorting.
    const boost::json::object* row = nullptr;
    for (const auto& r : rows) {
      if (r.at("payment_number").as_string() == l.number) row = &r.as_object();
    }
    ASSERT_NE(row, nullptr);
    // A missing key reads as an empty string, while a JSON null would throw in as_string. The text
    // checks therefore accept a missing or an empty field, but no null.
    auto text = [&](const char* key) {
      return row->contains(key) ? std::string(row->at(key).as_string()) : std::string();
    };
    EXPECT_EQ(text("payable_label"), l.label);
    EXPECT_EQ(text("customer_name"), l.customer);
    EXPECT_EQ(text("order_type"), l.order_type);
    EXPECT_EQ(text("store_name"), l.store ? "Store S1" : "");
    if (l.store) {
      EXPECT_EQ(row->at("store_id").as_int64(), *l.store);
    } else {
      // Without a store the key must be left out, not sent as null or 0.
      EXPECT_FALSE(row->contains("store_id"));
    }
  }

  // per_page is the size the answer must report, which can differ from the one asked for.
  struct Case {
    std::string query;
    std::vector<std::string> numbers;
    int64_t per_page = 20;
  };
  // Malformed numbers are ignored, and sizes are corrected: 500 becomes 100 and 0 becomes 20.
  // Search takes LIKE wildcards and ignores case: "p_" matches all seven, and %256 decodes to
  // "%6", which finds P6. The payable_type filter is exact, so "invoice" finds P2 but not P1. With
  // two per page, page 3 skips P7 to P4 and shows P3 and P2.
  const Case cases[] = {
      {"", {"P7", "P6", "P5", "P4", "P3", "P2", "P1"}},
      // Only the invoice kinds have a customer to match.
      {"?customer_id=" + std::to_string(customer_), {"P2", "P1"}},
      {"?customer_id=" + std::to_string(other), {}},
      {"?customer_id=abc", {"P7", "P6", "P5", "P4", "P3", "P2", "P1"}},
      {"?payable_type=invoice", {"P2"}},
      {"?payable_type=INVOICE", {}},
      {"?payable_id=4242", {"P7"}},
      {"?store_id=" + std::to_string(store), {"P6", "P5", "P4", "P3", "P1"}},
      {"?search=p_", {"P7", "P6", "P5", "P4", "P3", "P2", "P1"}},
      {"?search=%256", {"P6"}},
      {"?date_from=2027-01-03&date_to=2027-01-04", {"P4", "P3"}},
      {"?date_from=2027-01-06&date_to=2027-01-06", {"P6"}},
      {"?per_page=2&page=3", {"P3", "P2"}, 2},
      {"?per_page=500", {"P7", "P6", "P5", "P4", "P3", "P2", "P1"}, 100},
      {"?per_page=0&page=0", {"P7", "P6", "P5", "P4", "P3", "P2", "P1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    a = Call("GET", "/payments" + c.query, viewer_);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(Numbers(a), c.numbers);
    EXPECT_EQ(a.body.at("meta").at("pagination").at("per_page").as_int64(), c.per_page);
  }
  // February 30 has the right shape but is no calendar day, so the check must go beyond the
  // pattern. The message names the parameter at fault.
  a = Call("GET", "/payments?date_from=2027-02-30", viewer_);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.Message(), "date_from: date must use YYYY-MM-DD format");
  // A reversed range is an error rather than an empty list. Equal dates are allowed, as the P6
  // case above shows.
  a = Call("GET", "/payments?date_from=2027-01-05&date_to=2027-01-04", viewer_);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.Message(), "date_from must not be after date_to: date must use YYYY-MM-DD format");
}

// Rows and total follow different rules here: the rows include both spellings of the invoice kind,
// while the total counts only the App\Models\Invoice one. A change to either query has to keep
// these numbers in mind.
TEST_F(PaymentReads, BuyerListTotalCountsOnlyTheStoredInvoiceKind) {
  const BuyerIDs buyer = Buyer("B-1");
  const int64_t inv = InsertInvoice({.number = "INV-B", .customer = buyer.customer});
  PaymentRow("P1", "App\\Models\\Invoice", inv, "2027-01-01");
  PaymentRow("P2", "invoice", inv, "2027-01-02");
  PaymentRow("P3", "App\\Models\\Invoice", inv, "2027-01-03");
  // Paid on an invoice of another customer, so it must appear in neither the rows nor the total.
  PaymentRow("P4", "App\\Models\\Invoice", InsertInvoice({.number = "INV-S"}), "2027-01-03");

  // Both filters would leave P2 alone if they were read. All three rows come back, so the buyer
  // route ignores them.
  Answer a = Call("GET", "/payments/me?payable_type=invoice&search=P2", buyer.user);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(Numbers(a), (std::vector<std::string>{"P3", "P2", "P1"}));
  EXPECT_EQ(a.body.at("meta").at("pagination").at("total").as_int64(), 2);
  // The date filter applies to rows and total alike: P1 drops out, leaving P3 and P2, of which
  // only P3 counts.
  a = Call("GET", "/payments/me?date_from=2027-01-02", buyer.user);
  EXPECT_EQ(Numbers(a), (std::vector<std::string>{"P3", "P2"}));
  EXPECT_EQ(a.body.at("meta").at("pagination").at("total").as_int64(), 1);
  EXPECT_EQ(Call("GET", "/payments/me?date_to=x", buyer.user).status, 400);

  // A buyer account without a customer gets an empty page with status 200, not an error.
  const int64_t lone = User("lone@buyer.test", "buyer");
  a = Call("GET", "/payments/me", lone);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_TRUE(a.body.at("data").as_array().empty());
  EXPECT_EQ(a.body.at("meta").at("pagination").at("total").as_int64(), 0);
  EXPECT_EQ(Call("GET", "/payments/me", viewer_).status, 403);
}

// The notes begin with a verdict line made of verdict, reviewer id and, if there is one, the
// reviewer's name. A remark follows after the separator. A new review replaces the verdict line
// and keeps the remark.
TEST_F(PaymentReads, ReviewRewritesTheNotesHead) {
  // Created directly because User gives its accounts a name. With an empty name the verdict line
  // must end after the id, without empty parentheses.
  const int64_t unnamed =
      auth::CreateUser(*pool_,
                       {"", "unnamed@finance.test", "$2b$10$notarealhash", "finance_test_reviewer",
                        R"({"fakturisasi.payments.verify": true})", true})
          .id;
  const std::string by_viewer = " oleh #" + std::to_string(viewer_) + " (User viewer@finance.test)";
  const std::string by_unnamed = " oleh #" + std::to_string(unnamed);
  const std::string ok = "[Verified] pembayaran diverifikasi";
  const std::string no = "[Rejected] pembayaran ditolak";
  // An em dash between two spaces. It divides verdict and remark in the stored notes, and the
  // check of the answer below cuts at the same text.
  const std::string sep = " \u2014 ";
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string body;
    int64_t user;
    std::string after;
  };
  // An earlier verdict is recognised and dropped, and what follows its separator is trimmed: "
  // cek ulang " becomes "cek ulang". A blank remainder takes the separator with it. Text without a
  // verdict is kept whole as the remark. The body {} counts as a rejection.
  const Case cases[] = {
      {"null notes", std::nullopt, R"({"approved":true})", viewer_, ok + by_viewer},
      {"empty notes", "", R"({"approved":true})", unnamed, ok + by_unnamed},
      {"plain remark kept", "transfer BCA", R"({"approved":true})", viewer_,
       ok + by_viewer + sep + "transfer BCA"},
      {"earlier verdict with remainder", no + " oleh #3" + sep + "  cek ulang ", "{}", unnamed,
       no + by_unnamed + sep + "cek ulang"},
      {"earlier verdict alone", ok + " oleh #3", R"({"approved":false})", viewer_, no + by_viewer},
      {"earlier verdict, blank remainder", ok + " oleh #3" + sep + "  ", R"({"approved":true})",
       viewer_, ok + by_viewer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t id =
        PaymentRow(std::string("R-") + c.name, "App\\Models\\Invoice", 1, "2027-01-10", c.before);
    Answer a = Verify(id, c.user, c.body);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(Notes(id), c.after);
    // Derived from the body's text, so both {} and false mean rejected. A new case must not
    // contain the word true for any other reason.
    const bool approved = c.body.find("true") != std::string::npos;
    EXPECT_EQ(a.Text("status"), approved ? "paid" : "failed");
    EXPECT_EQ(a.Text("verdict"), approved ? "verified" : "rejected");
    EXPECT_EQ(a.Data().at("id").as_int64(), id);
    EXPECT_EQ(a.Data().at("reviewed_by").as_int64(), c.user);
    // The answer holds the verdict line only.
    EXPECT_EQ(a.Text("notes"), c.after.substr(0, c.after.find(sep)));
  }

  // A remark survives verify-then-reject; the first verdict is gone.
  const int64_t id = PaymentRow("R-seq", "App\\Models\\Invoice", 1, "2027-01-10", "T");
  ASSERT_EQ(Verify(id, viewer_, R"({"approved":true})").status, 200);
  ASSERT_EQ(Verify(id, unnamed, R"({"approved":false})").status, 200);
  EXPECT_EQ(Notes(id), no + by_unnamed + sep + "T");

  Answer a = Verify(999999, viewer_, "{}");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.Message(), "Not found");
  // An empty body is an error, whereas {} is a valid rejection.
  EXPECT_EQ(Verify(id, viewer_, "").status, 400);
  // The idempotency guard runs before the check.
  a = Call("POST", "/payments/" + std::to_string(id) + "/verify", nobody_, "{}");
  // This request has no idempotency key and its user lacks the permission. Getting 422 instead of
  // 403 shows which check comes first; with a key, the next line gets the 403.
  EXPECT_EQ(a.status, 422) << a.raw;
  EXPECT_EQ(Verify(id, nobody_, "{}").status, 403);
  // A storefront administrator passes the sales-access check without the permission.
  const BuyerIDs admin = Buyer("ADM", true);
  EXPECT_EQ(Verify(id, admin.user, R"({"approved":true})").status, 200);
  EXPECT_EQ(Call("GET", "/payments", admin.user).status, 200);
  EXPECT_EQ(Call("GET", "/payments", nobody_).status, 403);
}

TEST_F(PaymentReads, ProofUploadChecksOwnerPermissionsAndFile) {
  const BuyerIDs owner = Buyer("B-1");
  const BuyerIDs stranger = Buyer("B-2");
  const int64_t inv = InsertInvoice({.number = "INV-O", .customer = owner.customer});
  const int64_t paid = PaymentRow("P-O", "App\\Models\\Invoice", inv);
  // Same invoice and same owner as the payment above, only the short kind. Ownership is recognised
  // for the long form alone, so the owner is refused here.
  const int64_t short_kind = PaymentRow("P-S", "invoice", inv);
  const int64_t galon = PaymentRow("P-G", "galon", Galon("GLN-1", owner.customer, std::nullopt));
  // One user per permission, each holding just that one, so every permission is shown to be enough
  // by itself.
  std::vector<std::pair<std::string, int64_t>> holders;
  for (const char* perm : {"fakturisasi.payments.verify", "distribution.delivery-orders.view",
                           "distribution.shipments.view", "sales.sales-orders.view"}) {
    holders.emplace_back(perm, User(std::string(perm) + "@finance.test", "finance_test_holder",
                                    std::string(R"({")") + perm + R"(": true})"));
  }

  struct Case {
    std::string name;
    int64_t payment;
    int64_t user;
    int status;
  };
  std::vector<Case> cases = {
      {"owner", paid, owner.user, 201},
      {"another buyer", paid, stranger.user, 403},
      {"owner of a payment of the short kind", short_kind, owner.user, 403},
      {"owner of a galon payment", galon, owner.user, 403},
      {"staff without the permissions", paid, nobody_, 403},
      {"unknown payment", 999999, owner.user, 404},
  };
  // The holders use the galon payment, on which even its own customer is refused, so their success
  // can only come from the permission.
  for (const auto& [perm, user] : holders) cases.push_back({perm, galon, user, 201});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Upload(c.payment, c.user, Multipart("file", kPNG));
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (c.status == 201) {
      // The .png ending must come from the content, as the uploaded file name has no extension.
      const std::string url = a.Text("proof_url");
      EXPECT_TRUE(url.starts_with("/uploads/proof-")) << url;
      EXPECT_TRUE(url.ends_with(".png")) << url;
      EXPECT_EQ(a.Data().at("id").as_int64(), c.payment);
      // A later upload replaces the link.
      EXPECT_EQ(pool_->QueryRow("SELECT proof_url FROM payments WHERE id = $1", c.payment).Text(0),
                url);
    }
  }

  struct Refusal {
    const char* name;
    std::string body;
    std::string message;
  };
  // The large file starts with a valid PNG signature, so only its size, 6 << 20 = 6291456 bytes of
  // filler, can be the reason. It shares its message with the body that is no form at all. The PDF
  // carries the same part headers as an accepted image and fails by content.
  const Refusal refusals[] = {
      {"pdf", Multipart("file", "%PDF-1.4 not an image"),
       "unsupported file type; allowed: jpeg, png, webp, gif"},
      {"6 MB", Multipart("file", kPNG + std::string(6 << 20, 'x')),
       "request body too large or invalid multipart form"},
      {"no file field", Multipart("photo", kPNG), "missing 'file' multipart field"},
      {"not multipart", "plain", "request body too large or invalid multipart form"},
  };
  // The owner's accepted upload above has set this link, so the comparison after the refusals is
  // with a real value and not NULL.
  const std::string before =
      std::string(pool_->QueryRow("SELECT proof_url FROM payments WHERE id = $1", paid).Text(0));
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Answer a = Upload(paid, owner.user, r.body);
    EXPECT_EQ(a.status, 400) << a.raw;
    EXPECT_EQ(a.Code(), "VALIDATION_ERROR");
    EXPECT_EQ(a.Message(), r.message);
  }
  EXPECT_EQ(pool_->QueryRow("SELECT proof_url FROM payments WHERE id = $1", paid).Text(0), before);
  // No user at all gives 401, unlike the 403 for a signed-in user without rights.
  EXPECT_EQ(Upload(paid, 0, Multipart("file", kPNG)).status, 401);
}

// A refused download answers 404 with the message of a missing object, so the reply does not tell
// an outsider that the file exists.
TEST_F(PaymentReads, ProofDownloadsArePrivateToOwnerAndHolders) {
  const BuyerIDs owner = Buyer("B-1");
  const BuyerIDs stranger = Buyer("B-2");
  const int64_t inv = InsertInvoice({.number = "INV-O", .customer = owner.customer});
  const int64_t paid = PaymentRow("P-O", "App\\Models\\Invoice", inv);
  Answer up = Upload(paid, owner.user, Multipart("file", kPNG));
  ASSERT_EQ(up.status, 201) << up.raw;
  // Download adds /uploads/ itself, so only the key is kept.
  const std::string proof = up.Text("proof_url").substr(std::string("/uploads/").size());
  // A file a payment names without the proof prefix, an orphan proof and a
  // product image.
  proofs_->Put("legacy.png", kPNG);
  PaymentRow("P-L", "App\\Models\\Invoice", inv, "2027-01-10", std::nullopt, "legacy.png");
  // No payment names this file, so it has no owner. The prefix alone must keep it private, and
  // only a permission holder gets it.
  proofs_->Put("proof-orphan.png", kPNG);
  proofs_->Put("product.png", kPNG);
  const int64_t holder =
      User("holder@finance.test", "finance_test_holder", R"({"sales.sales-orders.view": true})");

  struct Case {
    const char* name;
    std::string key;
    int64_t user;
    int status;
    std::string cache;
  };
  // Private files must not be stored by any cache. The public value allows a year, 365 * 86400 =
  // 31536000 seconds.
  const std::string priv = "private, no-store";
  const std::string pub = "public, max-age=31536000, immutable";
  // A file is private if its key has the proof prefix or a payment names it; legacy.png meets only
  // the second rule. Its payment stores the bare key, an upload stores the /uploads/ path, and the
  // owner must be found through both forms. product.png meets neither rule and is public.
  const Case cases[] = {
      {"proof, anonymous", proof, 0, 404, ""},
      {"proof, another buyer", proof, stranger.user, 404, ""},
      {"proof, staff without the permissions", proof, nobody_, 404, ""},
      {"proof, owner", proof, owner.user, 200, priv},
      {"proof, holder", proof, holder, 200, priv},
      {"named by a payment, anonymous", "legacy.png", 0, 404, ""},
      {"named by a payment, owner", "legacy.png", owner.user, 200, priv},
      {"orphan proof, owner", "proof-orphan.png", owner.user, 404, ""},
      {"orphan proof, holder", "proof-orphan.png", holder, 200, priv},
      {"product image, anonymous", "product.png", 0, 200, pub},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Download(c.key, c.user);
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (c.status == 200) {
      EXPECT_EQ(a.raw, kPNG);
      EXPECT_EQ(a.Header("Cache-Control"), c.cache);
    } else {
      // One message for every refusal, whether the user is anonymous, another buyer or staff.
      EXPECT_EQ(a.Message(), "object not found");
    }
  }
}

}  // namespace
}  // namespace finance::testing
