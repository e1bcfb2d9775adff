// Stores with their own warehouse and store members through the mounted
// routes, against a fresh database.
#include <atomic>
#include <thread>

#include "internal/system/systemtest_support.hpp"

namespace sysadmin {
namespace {

using testing::AdminDB;
using testing::Answer;
using testing::Body;

// ---- Stores

class Stores : public AdminDB {
 protected:
  // Each test starts with an administrator who is given no store membership and so acts
  // platform-wide. Scoped callers are added by the tests that need them.
  void SetUp() override {
    AdminDB::SetUp();
    // A skip raised in the base SetUp only returns from that function, so without this check the
    // sign-in below would still run for a skipped test.
    if (IsSkipped()) return;
    admin_ = SignIn(AddUser("admin@example.test", "admin"));
  }
  // Posts as the administrator and hands the answer back unchecked, so the same helper serves the
  // refusals as well as the successful creates.
  Answer Create(const boost::json::value& body) {
    return Call("POST", "/api/v1/stores", admin_, Body(body));
  }
  // Reads the table directly instead of asking a route, which shows what was committed. An empty
  // result means the row is gone, while a false second member means it was kept but switched off.
  std::optional<std::pair<std::string, bool>> Warehouse(int64_t id) {
    auto r = pool_->Query("SELECT name, is_active FROM warehouses WHERE id = $1", id);
    if (r.Rows() == 0) return std::nullopt;
    return std::make_pair(r.String(0, 0), r.Bool(0, 1));
  }
  std::string admin_;
};

// Follows one create through both tables. The store keeps its code with the blanks around it, but
// the warehouse code is built from the trimmed one: " S01 " becomes "WH-S01".
TEST_F(Stores, CreatedWithItsOwnWarehouse) {
  Answer a = Create({{"code", " S01 "},
                     {"name", "Toko Satu"},
                     {"address", "Jl. Satu"},
                     {"phone", "  "},
                     {"latitude", "-6.2"},
                     {"longitude", 106.8}});
  ASSERT_EQ(a.status, 201) << Body(a.body);
  const auto& s = a.Data();
  EXPECT_EQ(s.at("code"), " S01 ");
  // A phone of blanks only is stored as null, the same as a member that was not sent, like
  // location_note below.
  EXPECT_EQ(s.at("phone"), nullptr);
  EXPECT_EQ(s.at("is_active"), true);
  // Coordinates may arrive as a string or as a number; both come back as strings, so 106.8 is
  // answered as "106.8".
  EXPECT_EQ(s.at("latitude"), "-6.2");
  EXPECT_EQ(s.at("longitude"), "106.8");
  EXPECT_EQ(s.at("location_note"), nullptr);
  int64_t wh = s.at("warehouse_id").as_int64();
  auto r =
      pool_->QueryRow("SELECT code, name, address, is_active FROM warehouses WHERE id = $1", wh);
  EXPECT_EQ(r.String(0), "WH-S01");
  EXPECT_EQ(r.String(1), "Toko Satu - Gudang");
  EXPECT_EQ(r.OptionalString(2), "Jl. Satu");
  EXPECT_TRUE(r.Bool(3));

  // warehouse_id 0 creates one; a given one is linked without creating any.
  int64_t before = Count("SELECT count(*) FROM warehouses");
  ASSERT_EQ(Create({{"code", "S02"}, {"name", "Dua"}, {"warehouse_id", 0}}).status, 201);
  EXPECT_EQ(Count("SELECT count(*) FROM warehouses"), before + 1);
  // This store shares the warehouse of the first one, so the count must stay at the before + 1
  // reached by the previous create.
  a = Create({{"code", "S03"}, {"name", "Tiga"}, {"warehouse_id", wh}});
  ASSERT_EQ(a.status, 201);
  EXPECT_EQ(a.Data().at("warehouse_id"), wh);
  EXPECT_EQ(Count("SELECT count(*) FROM warehouses"), before + 1);
}

// The warehouse is inserted along with the store, so each refusal here is judged twice: by its
// answer and by the number of warehouses left behind.
TEST_F(Stores, AFailedCreateLeavesNothing) {
  ASSERT_EQ(Create({{"code", "DUP"}, {"name", "One"}}).status, 201);
  // Taken after the first create, so it already includes that store's warehouse and is the figure
  // both later checks must find again.
  int64_t warehouses = Count("SELECT count(*) FROM warehouses");
  // The warehouse code is free again, the store code is not: the warehouse
  // inserted for the second store must not outlive the refusal.
  pool_->Exec("UPDATE warehouses SET code = 'WH-DUP-OLD' WHERE code = 'WH-DUP'");
  Answer a = Create({{"code", "DUP"}, {"name", "Two"}});
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.Message(), "conflict");
  EXPECT_EQ(Count("SELECT count(*) FROM warehouses"), warehouses);

  struct Case {
    boost::json::value body;
    int status;
    const char* message;
  };
  // The bad values sit just outside their limits, such as 90.5 for latitude and -180.0001 for
  // longitude. Text that is no number gets the wrong-type message instead of the range message.
  // The long code has 18 letters, and the unknown warehouse_id is refused as a missing reference.
  const Case cases[] = {
      {{{"code", " "}, {"name", "x"}}, 400, "store code and name are required"},
      {{{"code", "X1"}, {"name", "x"}, {"latitude", 90.5}},
       400,
       "latitude must be between -90 and 90, longitude between -180 and 180"},
      {{{"code", "X2"}, {"name", "x"}, {"longitude", "-180.0001"}},
       400,
       "latitude must be between -90 and 90, longitude between -180 and 180"},
      {{{"code", "X3"}, {"name", "x"}, {"latitude", "north"}},
       400,
       "Field \"latitude\" has the wrong type."},
      {{{"code", "ABCDEFGHIJKLMNOPQR"}, {"name", "x"}},
       400,
       "One of the submitted values is too long."},
      {{{"code", "X4"}, {"name", "x"}, {"warehouse_id", 999999}},
       400,
       "A referenced record does not exist."},
  };
  for (const auto& c : cases) {
    Answer r = Create(c.body);
    EXPECT_EQ(r.status, c.status) << Body(c.body);
    EXPECT_EQ(r.Message(), c.message) << Body(c.body);
  }
  // One check after the loop covers all the refusals, since a single leftover warehouse would
  // already raise the count.
  EXPECT_EQ(Count("SELECT count(*) FROM warehouses"), warehouses);
}

TEST_F(Stores, WarehouseNameIsCutOnACharacterBoundary) {
  // 254 bytes, then a two-byte character that would straddle byte 255.
  std::string name = std::string(245, 'n') + "\xC3\xA9";
  // The name is 245 + 2 = 247 bytes and the suffix " - Gudang" adds 9, which makes 256, one more
  // than the 255 that are kept. Only the final "g" is lost.
  Answer a = Create({{"code", "LONG"}, {"name", name}});
  ASSERT_EQ(a.status, 201) << Body(a.body);
  auto wh = Warehouse(a.Data().at("warehouse_id").as_int64());
  ASSERT_TRUE(wh);
  std::string want = name + " - Gudang";  // 256 bytes
  want = want.substr(0, 255);             // ends inside nothing: " - Gudan"
  EXPECT_EQ(wh->first, want);

  std::string straddle = std::string(254, 'n') + "\xC3\xA9";
  a = Create({{"code", "LONG2"}, {"name", straddle}});
  ASSERT_EQ(a.status, 201) << Body(a.body);
  // Here byte 255 would be the first half of the two-byte character. The cut steps back to 254
  // bytes, so the character goes as a whole and the suffix with it.
  EXPECT_EQ(Warehouse(a.Data().at("warehouse_id").as_int64())->first, std::string(254, 'n'));
}

// The three members behave differently on a PUT: a left-out address is cleared, a left-out
// is_active keeps its stored value, and a warehouse_id in the body has no effect.
TEST_F(Stores, UpdateClearsWhatIsLeftOut) {
  int64_t id = Create({{"code", "U1"}, {"name", "Upd"}, {"address", "Jl"}, {"is_active", false}})
                   .Data()
                   .at("id")
                   .as_int64();
  Answer a = Call("PUT", "/api/v1/stores/" + std::to_string(id), admin_,
                  R"({"code":"U1","name":"Updated","warehouse_id":12345})");
  ASSERT_EQ(a.status, 200) << Body(a.body);
  EXPECT_EQ(a.Data().at("address"), nullptr);
  EXPECT_EQ(a.Data().at("is_active"), false);
  EXPECT_EQ(a.Data().at("name"), "Updated");
  // The request names a warehouse that does not exist. The 200 above and this check together show
  // that the member is ignored and not looked up.
  EXPECT_NE(a.Data().at("warehouse_id"), 12345);
}

// Walks through three outcomes for the warehouse: deleted with its store, left alone because
// another store uses it, and not removable, which also keeps the store.
TEST_F(Stores, DeleteRetiresTheWarehouseInTheSameTransaction) {
  // Its own warehouse without history: both go.
  Answer a = Create({{"code", "D1"}, {"name", "Del"}});
  int64_t id = a.Data().at("id").as_int64();
  int64_t wh = a.Data().at("warehouse_id").as_int64();
  EXPECT_EQ(Call("DELETE", "/api/v1/stores/" + std::to_string(id), admin_).status, 204);
  EXPECT_FALSE(Warehouse(wh));
  EXPECT_EQ(Call("DELETE", "/api/v1/stores/" + std::to_string(id), admin_).status, 404);

  // A warehouse another store still uses is left alone.
  a = Create({{"code", "D2"}, {"name", "Shared"}});
  int64_t shared_wh = a.Data().at("warehouse_id").as_int64();
  // A second store on the same warehouse. Once the first is deleted, this one is its last user,
  // which sets up the refusal further down.
  int64_t keeper = Create({{"code", "D3"}, {"name", "Keeper"}, {"warehouse_id", shared_wh}})
                       .Data()
                       .at("id")
                       .as_int64();
  EXPECT_EQ(Call("DELETE", "/api/v1/stores/" + std::to_string(a.Data().at("id").as_int64()), admin_)
                .status,
            204);
  EXPECT_EQ(Warehouse(shared_wh), std::make_pair(std::string("Shared - Gudang"), true));

  // A warehouse that cannot be retired keeps its store: nothing is deleted.
  pool_->Exec("CREATE TABLE test_warehouse_refs (warehouse_id bigint REFERENCES warehouses (id))");
  // The row in the extra table is no stock history, so removal is attempted and the foreign key
  // refuses it. That reaches the conflict branch without depending on any real table.
  pool_->Exec("INSERT INTO test_warehouse_refs VALUES ($1)", shared_wh);
  a = Call("DELETE", "/api/v1/stores/" + std::to_string(keeper), admin_);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.Message(),
            "Toko tidak dapat dihapus karena sudah memiliki riwayat transaksi (pesanan "
            "penjualan/kasir). Silakan nonaktifkan toko melalui tombol Edit.");
  // The store could have been deleted on its own; it is still there because the refused warehouse
  // rolls back the whole transaction.
  EXPECT_EQ(Count("SELECT count(*) FROM stores WHERE id = " + std::to_string(keeper)), 1);
  EXPECT_EQ(Warehouse(shared_wh), std::make_pair(std::string("Shared - Gudang"), true));
}

TEST_F(Stores, AWarehouseWithHistoryIsDeactivated) {
  // One movement in the store's warehouse is history enough to keep it.
  Answer a = Create({{"code", "H1"}, {"name", "History"}});
  int64_t wh = a.Data().at("warehouse_id").as_int64();
  auto product = pool_->QueryRow("INSERT INTO products (code, name) VALUES ('HIST-1', 'History item') "
                                 "RETURNING id")
                     .Int64(0);
  // The movement is written straight to the table with a product made just for it, so the test
  // needs no stock routes.
  pool_->Exec(
      "INSERT INTO stock_movements (movement_number, product_id, warehouse_id, movement_type, "
      "quantity, quantity_before, quantity_after) VALUES ('SM-HIST-0001', $1, $2, 'stock_in', 1, 0, 1)",
      product, wh);
  EXPECT_EQ(Call("DELETE", "/api/v1/stores/" + std::to_string(a.Data().at("id").as_int64()), admin_)
                .status,
            204);
  // The delete still answers 204. The store is gone, while the warehouse row stays for its
  // movement, with is_active now false.
  EXPECT_EQ(Warehouse(wh), std::make_pair(std::string("History - Gudang"), false));
}

// Compares a store manager who belongs to one store with the platform-wide administrator over the
// same routes: listing, reading, and adding or removing members.
TEST_F(Stores, MembersAndScope) {
  int64_t a_id = Create({{"code", "MA"}, {"name", "A"}}).Data().at("id").as_int64();
  int64_t b_id = Create({{"code", "MB"}, {"name", "B"}}).Data().at("id").as_int64();
  int64_t inactive =
      Create({{"code", "MC"}, {"name", "C"}, {"is_active", false}}).Data().at("id").as_int64();
  int64_t manager = AddUser("manager@example.test", "store_manager");
  AddMember(a_id, manager);
  std::string as_manager = SignIn(manager);
  int64_t cashier = AddUser("cashier@example.test", "cashier");
  int64_t seller = AddUser("seller@example.test", "sales");
  std::string members = "/api/v1/stores/" + std::to_string(a_id) + "/users";

  // The store manager lists and sees only its own store.
  Answer l = Call("GET", "/api/v1/stores", as_manager);
  ASSERT_EQ(l.status, 200);
  ASSERT_EQ(l.Data().as_array().size(), 1u);
  EXPECT_EQ(l.Data().as_array()[0].at("id"), a_id);
  // The administrator's list also contains the inactive store, hence three.
  EXPECT_EQ(Call("GET", "/api/v1/stores", admin_).Data().as_array().size(), 3u);
  // An id that does not exist gets the same 403 as a foreign store, so a scoped caller cannot tell
  // the two apart. Only the administrator gets the 404 below.
  for (int64_t other : {b_id, inactive, int64_t{9999}}) {
    Answer g = Call("GET", "/api/v1/stores/" + std::to_string(other), as_manager);
    EXPECT_EQ(g.status, 403) << other;
    EXPECT_EQ(g.Message(), "store is outside your outlet scope");
  }
  EXPECT_EQ(Call("GET", "/api/v1/stores/9999", admin_).status, 404);

  // Members: the manager adds a cashier (twice is fine), not a sales person.
  Answer add = Call("POST", members, as_manager, Body({{"user_id", cashier}}));
  ASSERT_EQ(add.status, 201) << Body(add.body);
  EXPECT_EQ(add.Data(), (boost::json::value{{"store_id", a_id}, {"user_id", cashier}}));
  // Adding an existing member again is answered like the first time; the list further down still
  // shows the cashier once.
  EXPECT_EQ(Call("POST", members, as_manager, Body({{"user_id", cashier}})).status, 201);
  Answer refused = Call("POST", members, as_manager, Body({{"user_id", seller}}));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.Message(), "you may not assign that role");
  EXPECT_EQ(Call("POST", members, as_manager, Body({{"user_id", 9999}})).status, 404);

  // Listing members needs system.users.view, which the manager lacks.
  EXPECT_EQ(Call("GET", members, as_manager).status, 403);
  Answer list = Call("GET", members, admin_);
  ASSERT_EQ(list.status, 200);
  // Two members: the manager added directly and the cashier added by route. The refused seller
  // left no row behind.
  ASSERT_EQ(list.Data().as_array().size(), 2u);
  EXPECT_EQ(list.Data().as_array()[1].at("user_email"), "cashier@example.test");
  EXPECT_EQ(list.Data().as_array()[1].at("user_role"), "cashier");

  // Without this second membership the manager's removal below would be refused with 409, as the
  // next test shows.
  AddMember(b_id, cashier);  // not the cashier's last store
  EXPECT_EQ(Call("DELETE", members + "/" + std::to_string(cashier), as_manager).status, 204);
  EXPECT_EQ(Call("DELETE", members + "/" + std::to_string(cashier), as_manager).status, 404);
  Answer empty = Call("GET", "/api/v1/stores/" + std::to_string(inactive) + "/users", admin_);
  ASSERT_EQ(empty.status, 200);
  // A store without members answers with null data and not with an empty array, so clients have to
  // accept both forms.
  EXPECT_TRUE(empty.Data().is_null());
}

// A user left without an active store is platform-wide: a scoped caller may
// not get there, for itself or anyone else.
TEST_F(Stores, RemovingMembersKeepsScopedUsersInAStore) {
  int64_t a = AddStore("RA"), b = AddStore("RB"), closed = AddStore("RC", false);
  int64_t manager = AddUser("manager@example.test", "store_manager");
  AddMember(a, manager);
  std::string as_manager = SignIn(manager);
  int64_t gm = AddUser("gm@example.test", "gm");
  int64_t two_stores = AddUser("two@example.test", "cashier");
  int64_t closed_other = AddUser("closed@example.test", "cashier");
  int64_t one_store = AddUser("one@example.test", "cashier");
  for (int64_t u : {gm, two_stores, closed_other, one_store}) AddMember(a, u);
  AddMember(b, gm);
  AddMember(b, two_stores);
  // This user's other store is inactive, so for the last-store rule store a is the only one that
  // counts.
  AddMember(closed, closed_other);

  const std::string kLast =
      "cannot remove the user's last store membership: only platform-wide staff may leave a user "
      "without a store";
  // The caller is held by reference, which works because the tokens live in the test body and the
  // fixture, both longer than the array.
  struct Case {
    const char* name;
    const std::string& caller;
    int64_t user;
    int status;
    std::string code;
    std::string message;
    int64_t left_in_store;  // the user's memberships of store a afterwards
  };
  // The rows run in order and build on each other. The user with two stores is removed in the
  // third row and so is no longer found in the sixth; the last row succeeds for the administrator
  // where the manager was refused two rows earlier.
  const Case cases[] = {
      {"manager removes itself", as_manager, manager, 403, "FORBIDDEN",
       "you may not assign that role", 1},
      {"manager removes a higher role", as_manager, gm, 403, "FORBIDDEN",
       "you may not assign that role", 1},
      {"cashier keeps another store", as_manager, two_stores, 204, "", "", 0},
      {"an inactive store does not count", as_manager, closed_other, 409, "CONFLICT", kLast, 1},
      {"cashier's last store", as_manager, one_store, 409, "CONFLICT", kLast, 1},
      {"no longer a member", as_manager, two_stores, 404, "NOT_FOUND", "Not found", 0},
      {"administrator removes a last store", admin_, one_store, 204, "", "", 0},
  };
  for (const auto& c : cases) {
    Answer r = Call("DELETE",
                    "/api/v1/stores/" + std::to_string(a) + "/users/" + std::to_string(c.user),
                    c.caller);
    EXPECT_EQ(r.status, c.status) << c.name;
    // An empty code marks the 204 rows, whose answers carry no error to compare.
    if (!c.code.empty()) {
      EXPECT_EQ(r.Code(), c.code) << c.name;
      EXPECT_EQ(r.Message(), c.message) << c.name;
    }
    // Counted after refusals as well: 1 shows that the refused removal changed nothing, 0 that the
    // membership is really gone.
    EXPECT_EQ(Count("SELECT count(*) FROM store_users WHERE store_id = " + std::to_string(a) +
                    " AND user_id = " + std::to_string(c.user)),
              c.left_in_store)
        << c.name;
  }
  // The manager is still bound to its store.
  Answer l = Call("GET", "/api/v1/stores", as_manager);
  ASSERT_EQ(l.status, 200);
  EXPECT_EQ(l.Data().as_array().size(), 1u);
}

// Deleting a store takes its memberships along: a scoped caller may not leave
// a member (itself included) without a store, which would make it platform-wide.
TEST_F(Stores, ScopedDeleteKeepsMembersInAStore) {
  pool_->Exec(
      "INSERT INTO role_permissions (role, permission) VALUES "
      "('store_manager', 'system.stores.delete') ON CONFLICT DO NOTHING");
  // The grant was inserted behind the routes' back, so the role matrix in memory has to be
  // reloaded before the manager's deletes are let through.
  auth::ReloadRoleMatrix(*pool_, *quiet_);
  int64_t own = AddStore("DA"), shared = AddStore("DB"), staffed = AddStore("DC");
  int64_t manager = AddUser("dm@example.test", "store_manager");
  // Memberships at the start: the manager is in all three stores, the roaming cashier in shared
  // and own, the local cashier only in staffed. The expected answers below follow from this
  // layout.
  for (int64_t s : {own, shared, staffed}) AddMember(s, manager);
  int64_t roaming = AddUser("roam@example.test", "cashier");
  AddMember(shared, roaming);
  AddMember(own, roaming);
  int64_t local = AddUser("local@example.test", "cashier");
  AddMember(staffed, local);
  const std::string as_manager = SignIn(manager);
  const std::string kLast =
      "cannot delete the last store of one of its members: only platform-wide staff may leave a "
      "user without a store";
  auto remove = [&](int64_t id, const std::string& caller) {
    return Call("DELETE", "/api/v1/stores/" + std::to_string(id), caller);
  };
  // Everyone in the shared store has another one.
  EXPECT_EQ(remove(shared, as_manager).status, 204);
  // The cashier's only store.
  Answer refused = remove(staffed, as_manager);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.Message(), kLast);
  // Now the manager's own last store... and the roaming cashier's.
  pool_->Exec("DELETE FROM store_users WHERE store_id = $1 AND user_id = $2", staffed, manager);
  // With shared deleted and the manager taken out of staffed, own is the last store of both its
  // members.
  refused = remove(own, as_manager);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.Message(), kLast);
  EXPECT_EQ(Count("SELECT count(*) FROM stores WHERE id IN (" + std::to_string(own) + ", " +
                  std::to_string(staffed) + ")"),
            2);
  // The manager keeps its scope, and an administrator may still delete.
  Answer l = Call("GET", "/api/v1/stores", as_manager);
  ASSERT_EQ(l.status, 200);
  EXPECT_EQ(l.Data().as_array().size(), 1u);
  // The same store was refused to the manager above. The platform-wide administrator may delete
  // it, although that leaves the local cashier without a store.
  EXPECT_EQ(remove(staffed, admin_).status, 204);
}

// Two managers removing one user's two memberships at once: one removal wins,
// the other finds the last store.
TEST_F(Stores, ConcurrentRemovalsLeaveAStore) {
  int64_t a = AddStore("PA"), b = AddStore("PB");
  int64_t manager_a = AddUser("ma@example.test", "store_manager");
  int64_t manager_b = AddUser("mb@example.test", "store_manager");
  AddMember(a, manager_a);
  AddMember(b, manager_b);
  const std::string as_a = SignIn(manager_a), as_b = SignIn(manager_b);
  // Whether the two requests really overlap depends on timing, so the race is repeated, each time
  // with a new cashier in both stores.
  for (int round = 0; round < 5; ++round) {
    int64_t cashier = AddUser("c" + std::to_string(round) + "@example.test", "cashier");
    AddMember(a, cashier);
    AddMember(b, cashier);
    std::string member = "/users/" + std::to_string(cashier);
    std::string path_a = "/api/v1/stores/" + std::to_string(a) + member;
    std::string path_b = "/api/v1/stores/" + std::to_string(b) + member;
    int status_a = 0, status_b = 0;
    // Each thread writes its own status variable, and both are read only after the joins, so no
    // further synchronisation is needed. The checks stay in the main thread.
    std::thread ta([&] { status_a = Call("DELETE", path_a, as_a).status; });
    std::thread tb([&] { status_b = Call("DELETE", path_b, as_b).status; });
    ta.join();
    tb.join();
    // Either manager may win, so the statuses are compared without order. Two 204s would mean that
    // both requests counted the other membership before either had removed its own.
    EXPECT_EQ(std::multiset<int>({status_a, status_b}), (std::multiset<int>{204, 409})) << round;
    EXPECT_EQ(Count("SELECT count(*) FROM store_users WHERE user_id = " + std::to_string(cashier)),
              1)
        << round;
  }
}

}  // namespace
}  // namespace sysadmin
