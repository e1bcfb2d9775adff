// The employee routes: creation with its defaults, numbers and refusals,
// update and soft delete, and the list with its search, filter, sort and
// paging.
#include <boost/json/parse.hpp>

#include <algorithm>
#include <thread>
#include <vector>

#include "internal/hr/testsupport_pg.hpp"

namespace hr {
namespace {

using testing::HRRoutes;
using Answer = routecall::Answer;

class Employees : public HRRoutes {
 protected:
  Answer Create(const std::string& body) {
    return Call(admin_, "POST", "/api/v1/employees", body);
  }
  // For anything but a 201 this gives the raw answer, so a failed comparison prints what the
  // server said instead of throwing on a missing field.
  std::string Number(const Answer& a) {
    return a.status == 201 ? std::string(a.Data().at("employee_number").as_string()) : a.raw;
  }
  // Sets the last number drawn, so the next create without a number of its own gets n + 1: after
  // SetCounter(7) that is EMP-008. The row sits under one fixed date whatever the clock says,
  // which is why the numbering does not restart with a new day or year.
  void SetCounter(int64_t n) {
    pool_->Exec(
        "INSERT INTO document_number_sequences (prefix, doc_date, counter) "
        "VALUES ('emp', '2000-01-01', $1) ON CONFLICT (prefix, doc_date) DO UPDATE "
        "SET counter = EXCLUDED.counter",
        n);
  }
  // The query is appended as it stands, so it must bring its own question mark and any
  // percent-encoding.
  Answer List(const std::string& query) {
    return Call(admin_, "GET", "/api/v1/employees" + query);
  }
  // Keeps the order of the page, so comparing the result checks sorting as well as content.
  std::vector<std::string> Numbers(const Answer& a) {
    std::vector<std::string> out;
    for (const auto& e : a.Data().as_array()) {
      out.emplace_back(e.at("employee_number").as_string());
    }
    return out;
  }
};

TEST_F(Employees, CreateFillsDefaultsAndDrawsNumbersFromTheCounter) {
  SetCounter(7);
  // Neither date can be read, one for its month 13 and the other for its format; both end up null
  // and the create goes through. The salary is rounded to two decimals, 5000000.005 to 5000000.01.
  const Answer first = Create(R"({"name":"Ani","nik":"3201","join_date":"2024-13-01",
                                  "end_date":"01/02/2024","basic_salary":"5000000.005"})");
  ASSERT_EQ(first.status, 201) << first.raw;
  const auto& e = first.Data().as_object();
  EXPECT_EQ(e.at("employee_number"), "EMP-008");
  EXPECT_EQ(e.at("is_active"), false);
  EXPECT_EQ(e.at("department"), "operations");
  EXPECT_EQ(e.at("job_level"), "staff");
  EXPECT_EQ(e.at("employment_type"), "permanent");
  EXPECT_EQ(e.at("leave_balance"), "12");
  EXPECT_EQ(e.at("leave_used"), "0");
  EXPECT_EQ(e.at("basic_salary"), "5000000.01");
  EXPECT_TRUE(e.at("join_date").is_null());
  EXPECT_TRUE(e.at("end_date").is_null());
  EXPECT_TRUE(e.at("user_id").is_null());
  EXPECT_TRUE(e.at("deleted_at").is_null());
  EXPECT_EQ(e.at("position"), "");
  EXPECT_EQ(e.at("photo"), "");
  const std::vector<std::string> keys = {
      "id", "employee_number", "user_id", "name", "nik", "department", "job_level", "position",
      "employment_type", "join_date", "end_date", "basic_salary", "allowance", "phone", "email",
      "address", "city", "bank_name", "bank_account", "bank_account_name", "npwp",
      "bpjs_ketenagakerjaan_no", "bpjs_kesehatan_no", "photo", "is_active", "leave_balance",
      "leave_used", "deleted_at"};
  // A Boost.JSON object iterates in the order its keys were read, so this pins the order of the
  // answer's fields as well as their names. A new field must be added to the list at its place.
  std::vector<std::string> got;
  for (const auto& kv : e) got.emplace_back(kv.key());
  EXPECT_EQ(got, keys);

  // Another day, month and year: the counter goes on.
  SetNow(timeutil::TimePoint(date::sys_days{date::year{2025} / 1 / 1}));
  // February 29 exists in 2024, so this date is kept, as the query at the end of the test
  // confirms.
  EXPECT_EQ(Number(Create(R"({"name":"Budi","nik":"3202","join_date":"2024-02-29"})")),
            "EMP-009");
  // An explicit number draws nothing; a hand-made one of the counter's form
  // moves nothing, so the draw that reaches it fails and the next goes past.
  EXPECT_EQ(Number(Create(R"({"name":"C","nik":"3203","employee_number":"EMP-050"})")),
            "EMP-050");
  SetCounter(49);
  // With the counter at 49 the draw gives EMP-050, which C already holds. The same request sent
  // again gets EMP-051, so the counter kept its step to 50 although the insert failed.
  const Answer taken = Create(R"({"name":"D","nik":"3204"})");
  EXPECT_EQ(taken.status, 500);
  EXPECT_EQ(taken.message, "Something went wrong");
  EXPECT_EQ(Number(Create(R"({"name":"D","nik":"3204"})")), "EMP-051");
  // One row, from the second attempt: the failed one left nothing behind.
  EXPECT_EQ(Id("SELECT count(*) FROM employees WHERE nik = '3204'"), 1);
  EXPECT_EQ(pool_->QueryRow("SELECT join_date::text FROM employees WHERE nik = '3202'").String(0),
            "2024-02-29");
}

TEST_F(Employees, CreateRefusals) {
  // A deleted employee still occupies its NIK and its number: two of the cases below are refused
  // because of 999 and EMP-777. The number is given explicitly, so none is drawn here.
  const Answer gone = Create(R"({"name":"Gone","nik":"999","employee_number":"EMP-777"})");
  ASSERT_EQ(gone.status, 201);
  ASSERT_EQ(Call(admin_, "DELETE",
                 "/api/v1/employees/" + std::to_string(gone.Data().at("id").as_int64()))
                .status,
            204);
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  const std::string long_name(256, 'x');
  // With name and nik both empty the name is reported, so it is checked first. A taken NIK is a
  // 409 with its own text, while a taken number the client supplied is a 400 with the shared text.
  const Case cases[] = {
      {R"({"nik":"1"})", 400, "name is required"},
      {R"({"name":"","nik":""})", 400, "name is required"},
      {R"({"name":"A"})", 400, "nik is required"},
      {R"({"name":"A","nik":"999"})", 409, "duplicate value"},
      // A number the client chose that is taken: the client's to change.
      {R"({"name":"A","nik":"1","employee_number":"EMP-777"})", 400,
       "A record with this value already exists."},
      {R"({"name":"A","nik":"1","department":"sales floor"})", 400,
       "One of the submitted values is not allowed."},
      {R"({"name":"A","nik":"1","employment_type":"daily"})", 400,
       "One of the submitted values is not allowed."},
      {R"({"name":"A","nik":"1","user_id":987654})", 400, "A referenced record does not exist."},
      {R"({"name":")" + long_name + R"(","nik":"1"})", 400,
       "One of the submitted values is too long."},
      {R"({"name":"A","nik":"1","basic_salary":"100000000000000"})", 400,
       "One of the submitted numbers is out of range."},
      {"", 400, "Request body is required."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Answer a = Create(c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.message, c.message);
  }
  // Blanks count as given.
  EXPECT_EQ(Create(R"({"name":" ","nik":" "})").status, 201);
  // The deleted employee, whose row is still in the table, and the one with blanks; none of the
  // refused bodies left a row.
  EXPECT_EQ(Id("SELECT count(*) FROM employees"), 2);
}

TEST_F(Employees, RefusedCreatesTakeNoNumber) {
  // Sets the baseline: the counter stands at 1 and NIK 100 is taken. Had a refusal below drawn a
  // number, the next accepted create would not get EMP-002.
  ASSERT_EQ(Number(Create(R"({"name":"Ani","nik":"100"})")), "EMP-001");
  struct Case {
    std::string body;
    int status;
    std::string message;
    std::string details;  // the field and its list, when the answer names one
  };
  const std::string long_name(256, 'x');
  // Each body breaks one rule, and the details name that field. The salary has 15 digits where the
  // limit is 10000000000000. The allowance is below that limit as written, but -9999999999999.995
  // rounded to two decimals reaches it, so the check has to look at the rounded value. The second
  // NIK has 21 characters, one too many.
  const Case cases[] = {
      {R"({"name":"A","nik":"1","department":"sales floor"})", 400,
       "One of the submitted values is not allowed.",
       R"({"department":["must be one of management, sales, finance, warehouse, hr, it, )"
       R"(operations"]})"},
      {R"({"name":"A","nik":"1","employment_type":"daily"})", 400,
       "One of the submitted values is not allowed.",
       R"({"employment_type":["must be one of permanent, contract, freelance, intern"]})"},
      {R"({"name":"A","nik":"100"})", 409, "duplicate value", ""},
      {R"({"name":"A","nik":"1","user_id":987654})", 400, "A referenced record does not exist.",
       R"({"user_id":["names no user"]})"},
      {R"({"name":")" + long_name + R"(","nik":"1"})", 400,
       "One of the submitted values is too long.", R"({"name":["at most 255 characters"]})"},
      {R"({"name":"A","nik":"123456789012345678901"})", 400,
       "One of the submitted values is too long.", R"({"nik":["at most 20 characters"]})"},
      {R"({"name":"A","nik":"1","basic_salary":"100000000000000"})", 400,
       "One of the submitted numbers is out of range.",
       R"({"basic_salary":["below 10000000000000 in magnitude"]})"},
      {R"({"name":"A","nik":"1","allowance":"-9999999999999.995"})", 400,
       "One of the submitted numbers is out of range.",
       R"({"allowance":["below 10000000000000 in magnitude"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Answer a = Create(c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.message, c.message);
    // if_contains gives null when the key is absent, which is compared as an empty string: the
    // duplicate NIK is the case here that answers without details.
    const auto* details = a.body.at("error").as_object().if_contains("details");
    EXPECT_EQ(details ? boost::json::serialize(*details) : "", c.details);
  }
  // Characters are counted, not bytes: 255 of two bytes each fit the name.
  std::string wide;
  // The two bytes are one character in UTF-8, so the name is 510 bytes long but has exactly the
  // 255 characters allowed.
  for (int i = 0; i < 255; ++i) wide += "\xc3\xa9";
  const Answer fits = Create(R"({"name":")" + wide + R"(","nik":"102"})");
  EXPECT_EQ(fits.status, 201) << fits.raw;
  // No refusal used a number up.
  EXPECT_EQ(Number(fits), "EMP-002");
  EXPECT_EQ(Number(Create(R"({"name":"Budi","nik":"101","department":"sales"})")), "EMP-003");
  // Ani, the wide name and Budi.
  EXPECT_EQ(Id("SELECT count(*) FROM employees"), 3);
  // An update names the field the same way, and changes nothing.
  const Answer upd = Call(admin_, "PUT", "/api/v1/employees/" + std::to_string(Id(
                                             "SELECT id FROM employees WHERE nik = '101'")),
                          R"({"name":"Budi","nik":"101","employment_type":"daily"})");
  EXPECT_EQ(upd.status, 400) << upd.raw;
  EXPECT_TRUE(upd.body.at("error").at("details").as_object().contains("employment_type"))
      << upd.raw;
  // The stored row still has the department it was created with, so the refused update did not
  // reach it.
  EXPECT_EQ(pool_->QueryRow("SELECT department FROM employees WHERE nik = '101'").String(0),
            "sales");
}

TEST_F(Employees, ParallelCreatesTakeConsecutiveNumbers) {
  // Eight creates at once, two of them refused for a taken NIK: the six
  // others hold EMP-001 to EMP-006 between them.
  ASSERT_EQ(Create(R"({"name":"Ani","nik":"900","employee_number":"X-1"})").status, 201);
  // Sized before any thread starts, so each thread assigns its own element and the vector never
  // reallocates under them.
  std::vector<Answer> answers(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < answers.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run; the rest
    // is shared by reference and outlives them, since they are joined below.
    threads.emplace_back([&, i] {
      // Indexes 3 and 7 reuse the taken NIK 900; the other six get distinct ones from 910 to 916,
      // with 913 left out.
      const std::string nik = i % 4 == 3 ? "900" : std::to_string(910 + i);
      answers[i] = Create(R"({"name":"P","nik":")" + nik + "\"}");
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> numbers;
  for (const Answer& a : answers) {
    // Only the expected refusal is skipped. Any other failure enters the list as raw text through
    // Number and breaks the comparison.
    if (a.status == 409) continue;
    numbers.push_back(Number(a));
  }
  // The threads finish in no fixed order. The numbers are padded with zeros, so sorting them as
  // text puts them in numeric order, and a gap or a repeat would show.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, std::vector<std::string>({"EMP-001", "EMP-002", "EMP-003", "EMP-004",
                                               "EMP-005", "EMP-006"}));
}

TEST_F(Employees, UpdateAndDelete) {
  const int64_t user = User("ani", "sales");
  const Answer made = Create(R"({"name":"Ani","nik":"1","department":"sales","position":"Lead",
      "user_id":)" + std::to_string(user) + R"(,"is_active":true,"phone":"0812",
      "join_date":"2024-01-02"})");
  ASSERT_EQ(made.status, 201) << made.raw;
  const std::string path = "/api/v1/employees/" + std::to_string(made.Data().at("id").as_int64());

  // An update replaces the whole record: fields left out are cleared, so phone becomes empty,
  // user_id and join_date null and is_active false. Two fields differ. An empty department keeps
  // the stored one, sales, though an empty position clears it, and the employee number sent here
  // is ignored.
  const Answer up = Call(admin_, "PUT", path,
                         R"({"name":"Ani B","nik":"1","department":"","position":"",
                             "employee_number":"EMP-999","basic_salary":"10"})");
  ASSERT_EQ(up.status, 200) << up.raw;
  const auto& e = up.Data().as_object();
  EXPECT_EQ(e.at("name"), "Ani B");
  EXPECT_EQ(e.at("department"), "sales");
  EXPECT_EQ(e.at("position"), "");
  EXPECT_TRUE(e.at("user_id").is_null());
  EXPECT_EQ(e.at("is_active"), false);
  EXPECT_EQ(e.at("phone"), "");
  EXPECT_TRUE(e.at("join_date").is_null());
  EXPECT_EQ(e.at("employee_number"), made.Data().at("employee_number"));
  // The answer shows an empty string for the position, but the column holds NULL. The sort by
  // position in the list test depends on that difference.
  EXPECT_EQ(Id("SELECT count(*) FROM employees WHERE position IS NULL"), 1);

  struct Case {
    std::string method, path, body;
    int status;
    std::string message;
  };
  const std::string valid = R"({"name":"X","nik":"2"})";
  // An unknown id with an empty name answers 400, not 404: the body is checked before the row is
  // looked up. An id that is not a number is treated as one that does not exist.
  const Case cases[] = {
      {"GET", "/api/v1/employees/abc", "", 404, "Not found"},
      {"DELETE", "/api/v1/employees/abc", "", 404, "Not found"},
      {"PUT", "/api/v1/employees/abc", valid, 404, "Not found"},
      {"PUT", "/api/v1/employees/987654", valid, 404, "Not found"},
      {"PUT", "/api/v1/employees/987654", R"({"name":"","nik":"2"})", 400, "name is required"},
      {"PUT", path, R"({"name":"","nik":"2"})", 400, "name is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    const Answer a = Call(admin_, c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.message, c.message);
  }

  const Answer del = Call(admin_, "DELETE", path);
  EXPECT_EQ(del.status, 204);
  EXPECT_TRUE(del.raw.empty());
  // Once deleted, the employee is gone for every route that takes its id, so a second delete is a
  // 404 and not another 204.
  EXPECT_EQ(Call(admin_, "DELETE", path).status, 404);
  EXPECT_EQ(Call(admin_, "GET", path).status, 404);
  EXPECT_EQ(Call(admin_, "PUT", path, valid).status, 404);
}

TEST_F(Employees, ListSearchesFiltersSortsAndPages) {
  const Answer empty = List("");
  ASSERT_EQ(empty.status, 200) << empty.raw;
  EXPECT_EQ(empty.body.at("meta").at("pagination").at("total"), 0);
  // No rows means no pages: last_page is 0, not 1, while the current page of an empty list can
  // still be 1.
  EXPECT_EQ(empty.body.at("meta").at("pagination").at("last_page"), 0);

  // Starts the draws at EMP-001, so employee i of the loop gets number i and the expectations
  // below can name rows by number.
  SetCounter(0);
  for (int i = 1; i <= 11; ++i) {
    const std::string n = std::to_string(i);
    // Names run against the numbers: i = 1 gives Nk and i = 11 gives Na. Odd ones are active, six
    // of eleven. Only 3 and 5 have a position and a salary, and only 4 has a join date, so each
    // sort has a few known rows and many ties.
    const std::string body = R"({"name":"N)" + std::string(1, char('a' + (11 - i))) +
                             R"(","nik":")" + n + R"(","is_active":)" +
                             (i % 2 ? "true" : "false") +
                             (i == 3   ? R"(,"position":"B","basic_salary":"3")"
                              : i == 5 ? R"(,"position":"A","basic_salary":"1")"
                                       : "") +
                             (i == 4 ? R"(,"join_date":"2024-01-01")" : "") + "}";
    ASSERT_EQ(Create(body).status, 201);
  }
  // The number draws: EMP-001 .. EMP-011.
  const std::vector<std::string> nine = {"EMP-001", "EMP-002", "EMP-003", "EMP-004", "EMP-005",
                                         "EMP-006", "EMP-007", "EMP-008", "EMP-009"};
  // The search ignores case and matches part of the number: emp-00 finds the nine with two leading
  // zeros.
  EXPECT_EQ(Numbers(List("?search=emp-00")), nine);
  // %25 decodes to a percent sign, so the search text is emp-%1, and the percent sign matches any
  // run of characters: EMP-001, EMP-010 and EMP-011 each have a 1 somewhere after the dash.
  EXPECT_EQ(Numbers(List("?search=emp-%251")),
            std::vector<std::string>({"EMP-001", "EMP-010", "EMP-011"}));
  EXPECT_EQ(List("?status=active").body.at("meta").at("pagination").at("total"), 6);
  EXPECT_EQ(List("?status=inactive").body.at("meta").at("pagination").at("total"), 5);
  EXPECT_EQ(List("?status=all").body.at("meta").at("pagination").at("total"), 11);

  struct Sort {
    std::string query;
    std::vector<std::string> head;  // the first numbers of the page
  };
  // Ties are settled by number, ascending. The key salary is not a known one, so the list falls
  // back to number order and ignores desc as well. Rows without a position come last ascending and
  // first descending, whereas rows without a join date come last both ways. Salaries left out sort
  // below 1 and 3.
  const Sort sorts[] = {
      {"?sort_by=name", {"EMP-011", "EMP-010", "EMP-009"}},
      {"?sort_by=name&sort_dir=desc", {"EMP-001", "EMP-002"}},
      {"?sort_by=salary&sort_dir=desc", {"EMP-001", "EMP-002", "EMP-003"}},
      {"?sort_by=position", {"EMP-005", "EMP-003", "EMP-001"}},
      {"?sort_by=position&sort_dir=desc", {"EMP-001", "EMP-002"}},
      {"?sort_by=basic_salary&sort_dir=desc", {"EMP-003", "EMP-005", "EMP-001"}},
      {"?sort_by=join_date", {"EMP-004", "EMP-001"}},
      {"?sort_by=join_date&sort_dir=desc", {"EMP-004", "EMP-001"}},
  };
  for (const Sort& s : sorts) {
    SCOPED_TRACE(s.query);
    const std::vector<std::string> got = Numbers(List(s.query));
    // Stops the test before the next line would step past the end of a page shorter than the
    // expected head.
    ASSERT_GE(got.size(), s.head.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + s.head.size()), s.head);
  }

  struct Paging {
    std::string query;
    int64_t page, per_page, rows, last_page;
  };
  // Zero, 500 and text as per_page all give the default 20, and text as page gives 1. Eleven rows
  // at 5 a page make 3 pages with 1 row on the last. At 10 a page there are 2, and asking for page
  // 3 gives an empty list that still reports page 3.
  const Paging pages[] = {
      {"", 1, 20, 11, 1},
      {"?per_page=0", 1, 20, 11, 1},
      {"?per_page=500", 1, 20, 11, 1},
      {"?per_page=x&page=y", 1, 20, 11, 1},
      {"?page=3&per_page=5", 3, 5, 1, 3},
      {"?page=3&per_page=10", 3, 10, 0, 2},
  };
  for (const Paging& p : pages) {
    SCOPED_TRACE(p.query);
    const Answer a = List(p.query);
    const auto& pg = a.body.at("meta").at("pagination");
    EXPECT_EQ(pg.at("current_page"), p.page);
    EXPECT_EQ(pg.at("per_page"), p.per_page);
    EXPECT_EQ(pg.at("total"), 11);
    EXPECT_EQ(pg.at("last_page"), p.last_page);
    EXPECT_EQ(static_cast<int64_t>(a.Data().as_array().size()), p.rows);
  }
}

}  // namespace
}  // namespace hr
