/*
 * Pins down the parts of the inventory code that need no database: movement numbers, the JSON text
 * of movements and stock inputs, sort normalization, and the mapping of errors to HTTP answers.
 * Most checks compare exact text, because key order and decimal spelling are part of what is
 * promised. The stock input's JSON is also hashed into a fingerprint, so a change in its text
 * changes the hash of an unchanged request. The last two tests run tables of cases, with a trace
 * that names the failing one.
 */
#include "internal/inventory/model.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/inventory/context.hpp"
#include "internal/inventory/ledger/handler.hpp"
#include "internal/inventory/ledger/service.hpp"
#include "pkg/database/database.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/jsonx/describe.hpp"

namespace inventory {
namespace {

using decimal::Decimal;

// Four digits is a minimum width and not a limit: counter 10000 gets five digits instead of being
// cut or wrapped, so numbers stay distinct within a day.
TEST(MovementNumber, PadsTheCounterToFourDigitsAtLeast) {
  date::year_month_day day{date::year{2024}, date::May, date::day{3}};
  EXPECT_EQ(MovementNumber(day, 1), "SM-20240503-0001");
  EXPECT_EQ(MovementNumber(day, 9999), "SM-20240503-9999");
  EXPECT_EQ(MovementNumber(day, 10000), "SM-20240503-10000");
}

TEST(MovementJSON, KeysInOrderAndReadBack) {
  Movement m;
  m.id = 7;
  m.movement_number = "SM-20240503-0001";
  m.product_id = 3;
  m.warehouse_id = 4;
  m.movement_type = "stock_out";
  // Trailing zeros must not reach the JSON: 2.5000 is written as "2.5". Decimals go out as
  // strings, which keeps them exact.
  m.quantity = Decimal::Parse("2.5000");
  m.quantity_before = Decimal::Parse("10");
  m.quantity_after = Decimal::Parse("7.5");
  m.reference_id = 42;
  m.notes = "";
  // 3500 milliseconds become 3.5 seconds, so the time reads 01:02:03.5Z: the fraction is written
  // only as far as it is needed.
  m.created_at = date::sys_days(date::year{2024} / 5 / 3) + std::chrono::hours(1) +
                 std::chrono::minutes(2) + std::chrono::milliseconds(3500);
  const std::string text = jsonx::ToJSON(m);
  EXPECT_EQ(text, R"({"id":7,"movement_number":"SM-20240503-0001","product_id":3,"warehouse_id":4,)"
                  R"("movement_type":"stock_out","quantity":"2.5","quantity_before":"10",)"
                  R"("quantity_after":"7.5","reference_type":null,"reference_id":42,"notes":"",)"
                  R"("created_by":null,"deleted_at":null,"created_at":"2024-05-03T01:02:03.5Z"})");
  // Writing, reading and writing again must give the same text, which also shows that null and the
  // empty note survive as two different values.
  Movement back = MovementFromJSON(boost::json::parse(text));
  EXPECT_EQ(jsonx::ToJSON(back), text);

  // The list-only fields appear once they are set. warehouse_name is left unset here and must be
  // absent, not null, whereas reference_type above is written as null.
  m.product_name = "Air";
  m.direction = "out";
  auto listed = boost::json::parse(jsonx::ToJSON(m)).as_object();
  EXPECT_EQ(listed.at("product_name"), "Air");
  EXPECT_EQ(listed.at("direction"), "out");
  EXPECT_FALSE(listed.contains("warehouse_name"));
}

TEST(StockInputJSON, FingerprintsValuesNotSpelling) {
  // The fingerprint is the SHA-256 of the JSON text, so two inputs are equal exactly when their
  // JSON is: 5 and 5.000 both write "5".
  auto fp = [](StockInput in) { return Sha256Hex(jsonx::ToJSON(in)); };
  StockInput a{1, 2, Decimal::Parse("5"), std::nullopt};
  StockInput b{1, 2, Decimal::Parse("5.000"), std::nullopt};
  StockInput c{1, 2, Decimal::Parse("5.0001"), std::nullopt};
  StockInput d{1, 2, Decimal::Parse("5"), std::string("")};
  EXPECT_EQ(fp(a), fp(b));
  EXPECT_NE(fp(a), fp(c));
  EXPECT_NE(fp(a), fp(d));  // an empty note is not no note
  EXPECT_EQ(fp(a).size(), 64u);
  // Stored receipts hold fingerprints of exactly this text.
  EXPECT_EQ(jsonx::ToJSON(b), R"({"product_id":1,"warehouse_id":2,"quantity":"5","notes":null})");
  // A fixed, well-known digest shows that the function is plain SHA-256 in lowercase hex, 64
  // characters long.
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(NormalizeStockSort, KeysAliasesAndTheCostRule) {
  struct Case {
    const char* by;
    const char* dir;
    bool cost;
    const char* key;
    const char* want_dir;
  };
  // hpp is another name for purchase_price. Without the cost permission, hpp and value fall back
  // to the name but keep the direction, so the order of the rows gives no hint of prices. A
  // direction other than "desc" after trimming and lowering becomes "asc".
  const Case cases[] = {
      {"", "", false, "product_name", "asc"},
      {"qty", "desc", false, "quantity", "desc"},
      {"  QTY ", " DESC ", false, "quantity", "desc"},
      {"name", "down", false, "product_name", "asc"},
      {"code", "asc", false, "product_code", "asc"},
      {"category", "", false, "category_name", "asc"},
      {"min_stock", "desc", false, "min_stock", "desc"},
      {"is_low_stock", "desc", false, "is_low_stock", "desc"},
      {"hpp", "desc", false, "product_name", "desc"},
      {"hpp", "desc", true, "purchase_price", "desc"},
      {"value", "asc", false, "product_name", "asc"},
      {"value", "asc", true, "value", "asc"},
      {"unknown", "desc", true, "product_name", "desc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.by) + "/" + c.dir);
    StockSort s = NormalizeStockSort(c.by, c.dir, c.cost);
    EXPECT_EQ(s.key, c.key);
    EXPECT_EQ(s.dir, c.want_dir);
  }
}

// The values carry their answers; the shared mapping answers the rest.
TEST(Answers, NamedValuesThenTheSafeStep) {
  struct Case {
    errors::Error err;
    int status;
    std::string code;
    std::string message;
  };
  // Wrapping puts a prefix on the message but keeps the status and code of the wrapped error.
  // WithText replaces the message only. The pool timeout shows the reverse: its own text stays
  // hidden behind a general message.
  const Case cases[] = {
      {errors::Error(ErrNotFound), 404, "NOT_FOUND", "Not found"},
      {errors::Error(ErrStockInsufficient), 409, "BUSINESS_RULE_VIOLATION",
       "Stock tidak mencukupi"},
      {errors::Wrap("dispatch", errors::Error(ErrStockFrozen)), 409, "BUSINESS_RULE_VIOLATION",
       "dispatch: stok gudang sedang dikunci oleh dokumen opname yang belum diselesaikan"},
      {errors::Error(ErrWarehouseOutsideOutlet), 403, "FORBIDDEN", "Gudang di luar outlet Anda"},
      {errors::Wrap("transfer 5", errors::Error(ErrInvalidStateTransition)), 409,
       "BUSINESS_RULE_VIOLATION", "transfer 5: invalid state transition"},
      {errors::Error(ErrOpnameCompleted), 409, "BUSINESS_RULE_VIOLATION", "Opname sudah selesai"},
      {errors::Error(ErrDestinationOnly), 403, "FORBIDDEN",
       "Hanya gudang tujuan yang berhak menyelesaikan penerimaan barang"},
      {errors::Error(ErrItemsRequired), 400, "VALIDATION_ERROR", "items are required"},
      {errors::WithText(ErrInvalidDate, "date_from must be YYYY-MM-DD"), 400, "VALIDATION_ERROR",
       "date_from must be YYYY-MM-DD"},
      {errors::Text("quantity must be greater than 0"), 400, "VALIDATION_ERROR",
       "quantity must be greater than 0"},
      {errors::Error(database::ErrPoolTimeout), 503, "INTERNAL_ERROR", "Something went wrong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    httpserver::Request req;
    req.request_id = "r1";
    httpserver::Response res;
    httpresponse::Respond(req, res, c.err);
    EXPECT_EQ(res.status, c.status);
    auto body = boost::json::parse(res.body);
    EXPECT_EQ(body.at("error").at("code"), c.code.c_str());
    EXPECT_EQ(body.at("error").at("message"), c.message.c_str());
  }
}

}  // namespace
}  // namespace inventory
