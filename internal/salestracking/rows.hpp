/*
 * Plain data carriers between the service and its store, with no logic of their own. The store
 * hands back row structs, whose optional fields stand for values that may be absent, and the
 * service turns them into the views it answers with. In the other direction the service checks its
 * input, fills a parameter struct and passes it to the store. The row structs also carry a
 * compile-time description of their fields, while the parameter structs have none here.
 */
#pragma once
// What the store reads and writes: the rows of the sales-force tables and the
// parameters of their statements.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/salestracking/model.hpp"

namespace salestracking {

// ---- rows ----

// A visit with its customer (c_* null when the customer row is missing) and,
// in lists, its sales person's name.
struct VisitRow {
  int64_t id = 0;
  // Shown as 0 when absent, but a visit without a sales person can be neither checked in nor
  // checked out, because the update is matched on this id.
  std::optional<int64_t> sales_id;
  std::optional<int64_t> customer_id;
  std::optional<date::year_month_day> visit_date;
  std::optional<timeutil::TimePoint> check_in_time;
  std::optional<timeutil::TimePoint> check_out_time;
  std::optional<double> check_in_lat;
  std::optional<double> check_in_lng;
  std::optional<double> check_out_lat;
  std::optional<double> check_out_lng;
  std::optional<std::string> purpose;
  std::optional<std::string> result;
  std::optional<std::string> notes;
  std::optional<int64_t> sales_order_id;
  // Moves from "planned" through "in_progress" to "completed". Check-in accepts only the first
  // value and check-out only the second.
  std::string status;
  std::string visit_type;
  std::optional<int64_t> scheduled_by;
  // Decides whether the visit's view gets a customer at all. When it is set, any other absent c_*
  // value falls back to empty text or a zero amount.
  std::optional<int64_t> c_id;
  std::optional<std::string> c_code;
  std::optional<std::string> c_name;
  std::optional<std::string> c_customer_type;
  std::optional<Decimal> c_credit_limit;
  std::string sales_name;
};
// Code that walks this description sees only the fields named here, in this order, so a field
// added to the struct must be added to the list as well.
BOOST_DESCRIBE_STRUCT(VisitRow, (),
                      (id, sales_id, customer_id, visit_date, check_in_time, check_out_time,
                       check_in_lat, check_in_lng, check_out_lat, check_out_lng, purpose, result,
                       notes, sales_order_id, status, visit_type, scheduled_by, c_id, c_code,
                       c_name, c_customer_type, c_credit_limit, sales_name))

struct ActivityRow {
  int64_t id = 0;
  std::optional<int64_t> sales_id;
  std::optional<int64_t> sales_visit_id;
  std::optional<date::year_month_day> activity_date;
  std::string activity_type;
  std::optional<std::string> description;
  std::optional<std::string> result;
  std::optional<date::year_month_day> follow_up_date;
  std::optional<std::string> follow_up_notes;
  // This and the three fields below have no null state, and the service copies them into the view
  // unchanged.
  std::string sales_name;
  std::string customer_name;
  std::string time;
  std::string notes;
};
BOOST_DESCRIBE_STRUCT(ActivityRow, (),
                      (id, sales_id, sales_visit_id, activity_date, activity_type, description,
                       result, follow_up_date, follow_up_notes, sales_name, customer_name, time,
                       notes))

struct RouteRow {
  int64_t id = 0;
  std::optional<int64_t> sales_id;
  std::optional<date::year_month_day> route_date;
  std::optional<std::string> name;
  std::optional<std::string> planned_customers;  // the stored JSON text
  std::string status;
  std::optional<std::string> notes;
  std::string sales_name;
  // The route view carries a count only when this is above zero.
  int64_t location_count = 0;
};
BOOST_DESCRIBE_STRUCT(RouteRow, (),
                      (id, sales_id, route_date, name, planned_customers, status, notes,
                       sales_name, location_count))

struct LocationRow {
  int64_t id = 0;
  std::optional<int64_t> sales_id;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> accuracy;
  std::optional<double> speed;
  std::optional<double> heading;
  std::optional<int32_t> battery_level;
  // Not optional, unlike the readings above, so the service formats it without a check. Its
  // default is the clock's epoch.
  timeutil::TimePoint recorded_at{};
};
BOOST_DESCRIBE_STRUCT(LocationRow, (),
                      (id, sales_id, latitude, longitude, accuracy, speed, heading, battery_level,
                       recorded_at))

// ---- statement parameters ----

struct VisitParams {
  std::optional<int64_t> sales_id;
  int64_t customer_id = 0;
  std::optional<std::string> visit_date;  // YYYY-MM-DD
  std::string purpose;
  std::optional<std::string> notes;
  std::string status;
  std::string visit_type;
  // The caller's own employee for a visit made through CreateVisit, none if the caller has no
  // employee record. For a visit made along with an activity it is the activity's sales person.
  std::optional<int64_t> scheduled_by;
};

// The worked fields of a check-in or check-out, written only while the visit
// still has `expected_status`.
struct VisitUpdate {
  // Carries both ends of the visit, whichever end is being worked. At check-out the check-in time
  // and position are the values read earlier, passed along again, so a new builder of this struct
  // must fill them too.
  int64_t id = 0;
  int64_t sales_id = 0;
  std::string expected_status;
  std::optional<timeutil::TimePoint> check_in_time;
  std::optional<timeutil::TimePoint> check_out_time;
  std::optional<double> check_in_lat;
  std::optional<double> check_in_lng;
  std::optional<double> check_out_lat;
  std::optional<double> check_out_lng;
  std::optional<std::string> result;
  std::optional<std::string> notes;
  // The new status, while expected_status holds the old one: a check-in carries "in_progress" here
  // and "planned" there.
  std::string status;
  std::optional<std::string> photo_check_in;   // none keeps the stored link
  std::optional<std::string> photo_check_out;
};

// Handed to the store together with an optional VisitParams. When that visit is present
// sales_visit_id is empty, since the new visit's id is not known until the store has created it.
struct ActivityParams {
  int64_t sales_id = 0;
  std::optional<int64_t> sales_visit_id;
  std::optional<std::string> activity_date;
  std::string activity_type;
  std::optional<std::string> description;
  std::optional<std::string> result;
  std::optional<std::string> follow_up_date;
  std::optional<std::string> follow_up_notes;
};

// Has no status field. The service reports a new route as "planned" without reading it back, so
// the stored initial status has to agree with that.
struct RouteParams {
  int64_t sales_id = 0;
  std::optional<std::string> route_date;
  std::string name;
  std::string planned_customers;  // JSON array text
  std::optional<std::string> notes;
};

struct LocationParams {
  int64_t sales_id = 0;
  double latitude = 0;
  double longitude = 0;
  std::optional<double> accuracy;
  std::optional<double> speed;
  std::optional<double> heading;
  std::optional<int64_t> battery_level;
  // The service writes it in UTC with six decimals, so 08:00:00+07:00 on 2024-05-01 becomes
  // 2024-05-01T01:00:00.000000Z.
  std::string recorded_at;  // RFC 3339
};

}  // namespace salestracking
