/*
 * Plain data types that carry sales tracking between JSON and the layers below. Input structs are
 * filled from a request body, and answer structs are serialised on the way out. The
 * BOOST_DESCRIBE_STRUCT lists give the JSON code its member names, so a new member must be added
 * to its list as well, and a renamed one changes the wire format. The JSONRules overloads are told
 * apart by pointer type and name the keys to drop when empty. Optional members keep an absent
 * value apart from a zero or an empty text.
 */
#pragma once
// Sales visits, activities, planned routes and location pings: the request
// bodies and the answers; the rows their statements read are in rows.hpp.
#include <array>
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/decimal/decimal.hpp"
#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace salestracking {

using decimal::Decimal;

// The list filter: an empty text is no filter.
struct Filter {
  // PerPage becomes the LIMIT of a list statement, and both together give its OFFSET.
  int64_t Page = 0;
  int64_t PerPage = 0;
  std::string Status;
  // Both bounds are inclusive, so the same day in both selects that one day. They stay text here;
  // the store drops a text that is no date, and that bound then does not filter.
  std::string DateFrom;
  std::string DateTo;
  // For the customer list: Search finds a part of the name or code in any case, while City must
  // equal the stored city exactly.
  std::string Search;
  std::string City;
  // VisitType narrows the visit list and Type the activity list; neither list reads the other's
  // field.
  std::string VisitType;
  std::string Type;
};

// ---- bodies ----

// sales_id absent, null or 0: the caller.
struct VisitInput {
  std::optional<int64_t> sales_id;
  int64_t customer_id = 0;
  std::string visit_date;
  std::string visit_type;
  std::string purpose;
  std::string notes;
};
BOOST_DESCRIBE_STRUCT(VisitInput, (),
                      (sales_id, customer_id, visit_date, visit_type, purpose, notes))

struct GeoInput {
  // Optional so that a missing coordinate stays apart from 0, which is a real latitude on the
  // equator.
  std::optional<double> lat;
  std::optional<double> lng;
  std::string notes;
  std::string result;
  std::string photo_url;
};
BOOST_DESCRIBE_STRUCT(GeoInput, (), (lat, lng, notes, result, photo_url))

struct ActivityInput {
  std::optional<int64_t> sales_id;
  // The activity insert stores no customer; the list finds one only through the activity's visit.
  std::optional<int64_t> customer_id;
  std::optional<int64_t> sales_visit_id;
  std::string activity_date;
  std::string activity_type;
  std::string description;
  std::string notes;
  std::string result;
  std::optional<std::string> follow_up_date;
  std::string follow_up_notes;
};
BOOST_DESCRIBE_STRUCT(ActivityInput, (),
                      (sales_id, customer_id, sales_visit_id, activity_date, activity_type,
                       description, notes, result, follow_up_date, follow_up_notes))

// One planned customer of a route, stored as the client sent it.
struct PlanItem {
  int64_t customer_id = 0;
  int64_t order = 0;
  std::optional<std::string> estimated_time;
};
BOOST_DESCRIBE_STRUCT(PlanItem, (), (customer_id, order, estimated_time))

using PlannedCustomers = std::vector<PlanItem>;

struct RouteInput {
  std::optional<int64_t> sales_id;
  std::string route_date;
  std::string name;
  // Stored as jsonb; the list reports the length of the array, so three planned customers give a
  // location_count of 3.
  PlannedCustomers planned_customers;
  std::string notes;
};
BOOST_DESCRIBE_STRUCT(RouteInput, (), (sales_id, route_date, name, planned_customers, notes))

// battery_level is read wide and left to the column's range check, so a
// value beyond 16 bits is refused rather than wrapped.
struct LocationPingInput {
  double latitude = 0;
  double longitude = 0;
  std::optional<double> accuracy;
  // Optional because 0 is a real reading here: standing still, or heading north.
  std::optional<double> speed;
  std::optional<double> heading;
  std::optional<int64_t> battery_level;
  std::optional<std::string> recorded_at;
};
BOOST_DESCRIBE_STRUCT(LocationPingInput, (),
                      (latitude, longitude, accuracy, speed, heading, battery_level, recorded_at))

struct PingBody {
  std::vector<LocationPingInput> locations;
};
BOOST_DESCRIBE_STRUCT(PingBody, (), (locations))

// ---- answers ----

struct CustomerRef {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string customer_type;
  // A decimal and not a double, so that the amount is not rounded to a binary fraction.
  Decimal credit_limit;
};
BOOST_DESCRIBE_STRUCT(CustomerRef, (), (id, code, name, customer_type, credit_limit))

struct SalesVisit {
  int64_t id = 0;
  int64_t sales_id = 0;
  int64_t customer_id = 0;
  // The customer columns come from a left join and are null when customer_id finds no customer,
  // hence the optional.
  std::optional<CustomerRef> customer;
  std::string visit_date;
  std::optional<std::string> check_in_time;
  std::optional<std::string> check_out_time;
  std::optional<double> check_in_lat;
  std::optional<double> check_in_lng;
  std::optional<double> check_out_lat;
  std::optional<double> check_out_lng;
  std::string purpose;
  std::string result;
  std::string notes;
  std::optional<int64_t> sales_order_id;
  std::string status;
  std::string visit_type;
  std::optional<int64_t> scheduled_by;
  // The statement that reads a single visit selects an empty text here, as it does not join the
  // employees.
  std::string sales_name;
  std::optional<std::string> photo_check_in;
  std::optional<std::string> photo_check_out;
};
BOOST_DESCRIBE_STRUCT(SalesVisit, (),
                      (id, sales_id, customer_id, customer, visit_date, check_in_time,
                       check_out_time, check_in_lat, check_in_lng, check_out_lat, check_out_lng,
                       purpose, result, notes, sales_order_id, status, visit_type, scheduled_by,
                       sales_name, photo_check_in, photo_check_out))
constexpr auto JSONRules(const SalesVisit*) {
  // Only these four keys are dropped when empty. The other optional members, check_in_time among
  // them, are not named by the rule.
  return std::array{jsonx::OmitEmpty("customer"), jsonx::OmitEmpty("sales_name"),
                    jsonx::OmitEmpty("photo_check_in"), jsonx::OmitEmpty("photo_check_out")};
}

struct SalesActivity {
  int64_t id = 0;
  int64_t sales_id = 0;
  std::optional<int64_t> sales_visit_id;
  std::string activity_date;
  std::string activity_type;
  std::string description;
  std::string result;
  std::optional<std::string> follow_up_date;
  std::string follow_up_notes;
  std::string sales_name;
  // Reached through the visit the activity points to, so the list gives an empty text for an
  // activity without one.
  std::string customer_name;
  // The hour and minute at which the row was created, not a time of activity_date: a row created
  // at 14:05 gives "14:05".
  std::string time;
  // The list fills this from the description, since the insert writes no separate notes.
  std::string notes;
};
BOOST_DESCRIBE_STRUCT(SalesActivity, (),
                      (id, sales_id, sales_visit_id, activity_date, activity_type, description,
                       result, follow_up_date, follow_up_notes, sales_name, customer_name, time,
                       notes))
constexpr auto JSONRules(const SalesActivity*) {
  return std::array{jsonx::OmitEmpty("sales_name"), jsonx::OmitEmpty("customer_name"),
                    jsonx::OmitEmpty("time"), jsonx::OmitEmpty("notes")};
}

struct SalesRoute {
  int64_t id = 0;
  int64_t sales_id = 0;
  std::string route_date;
  std::string name;
  PlannedCustomers planned_customers;
  std::string status;
  std::string notes;
  std::string sales_name;
  std::optional<int64_t> location_count;  // absent when 0
};
BOOST_DESCRIBE_STRUCT(SalesRoute, (),
                      (id, sales_id, route_date, name, planned_customers, status, notes,
                       sales_name, location_count))
constexpr auto JSONRules(const SalesRoute*) {
  return std::array{jsonx::OmitEmpty("sales_name"), jsonx::OmitEmpty("location_count")};
}

struct SalesLocation {
  int64_t id = 0;
  int64_t sales_id = 0;
  double latitude = 0;
  double longitude = 0;
  std::optional<double> accuracy;
  std::optional<double> speed;
  std::optional<double> heading;
  // Narrower than in the ping body: a stored value has already passed the column's range, and the
  // statement casts it to int.
  std::optional<int32_t> battery_level;
  std::optional<std::string> recorded_at;
};
BOOST_DESCRIBE_STRUCT(SalesLocation, (),
                      (id, sales_id, latitude, longitude, accuracy, speed, heading, battery_level,
                       recorded_at))

struct SalesEmployeeRef {
  int64_t id = 0;
  std::string name;
};
BOOST_DESCRIBE_STRUCT(SalesEmployeeRef, (), (id, name))

struct CustomerLocation {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> city;
  // Counts visits of every status and date, and is 0 for a customer without visits.
  int64_t visit_count = 0;
  // Reported but not filtered on: inactive customers are listed too, and only deleted ones are
  // left out.
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(CustomerLocation, (), (id, name, city, visit_count, is_active))

}  // namespace salestracking
