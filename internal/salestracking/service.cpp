/*
 * Applies the rules for field sales work between the caller's input and the store. Requests made
 * on a user's behalf generally resolve that user to an employee first, then validate, then fill a
 * parameter struct for the store. Lists normalise their paging before the store is asked, and rows
 * become views with absent values turned into empty text, zero or an unset field. A visit moves
 * from planned to in progress to completed through one shared routine, whose write is conditional
 * on the status it read, so concurrent requests cannot both take the same step.
 */
#include "internal/salestracking/service.hpp"

#include <boost/json/parse.hpp>
#include <date/date.h>
#include <stdexcept>


#include "pkg/jsonx/describe.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/logger/caught.hpp"
#include "pkg/httpresponse/failure.hpp"

namespace salestracking {
namespace {

constexpr std::string_view kPlanned = "planned";
constexpr std::string_view kInProgress = "in_progress";
constexpr std::string_view kCompleted = "completed";
constexpr std::string_view kRoutine = "routine";
constexpr std::string_view kBilling = "billing";

std::string DateText(const std::optional<date::year_month_day>& d) {
  return d ? timeutil::BusinessClock::FormatDate(*d) : std::string();
}

// Zero and negative ids count as "no one named", so AskedOrOwnSales falls back to the caller for
// them.
std::optional<int64_t> Positive(const std::optional<int64_t>& v) {
  if (v && *v > 0) return v;
  return std::nullopt;
}

}  // namespace

// Works on its own copy, so the caller's filter stays as it was. Only the page and page size
// change: a PerPage of 500 becomes 20, not 100.
Filter Paged(Filter f) {
  const paging::Page p = paging::Normalize(f.Page, f.PerPage, kPaging);
  f.Page = p.page;
  f.PerPage = p.per_page;
  return f;
}

// Reads all or nothing: one element that does not fit PlanItem empties the whole list. Text that
// parses but is not an array also gives an empty list, without a warning in the log.
PlannedCustomers ReadPlannedCustomers(const std::optional<std::string>& text) {
  PlannedCustomers out;
  if (!text) return out;
  try {
    const boost::json::value v = boost::json::parse(*text);
    if (!v.is_array()) return out;
    for (const auto& e : v.as_array()) out.push_back(jsonx::Read<PlanItem>(e));
  } catch (const std::exception& e) {
    // A stored plan that no longer reads plans no one.
    logger::WarnCaught("visit_plan_unreadable", e);
    // Elements read before the failure are already in the list. If the third of five fails, two
    // would otherwise remain and look like a complete plan.
    out.clear();
  }
  return out;
}

Service::Service(std::shared_ptr<Store> store, timeutil::BusinessClock loc, EmployeeLookup lookup)
    : store_(std::move(store)), lookup_(std::move(lookup)), loc_(std::move(loc)) {
  // Tests the member, not the parameter, because the parameter has been moved from by now.
  if (!lookup_) throw std::invalid_argument("sales tracking: the employee lookup is required");
}

// A database failure passes through unchanged, so an outage is not reported as a user without an
// employee record. Any other standard exception from the lookup becomes ErrEmployeeRequired, which
// CreateVisit relies on to tell the two apart.
int64_t Service::EmployeeID(int64_t user_id) const {
  try {
    return lookup_(user_id);
  } catch (const std::exception& e) {
    // No employee of the user's; a failed read is thrown as what it is.
    if (httpresponse::IsDatabaseFailure(e)) throw;
    throw errors::New(ErrEmployeeRequired);
  }
}

// The sales person a write names, else the caller's own employee record
// (whose absence is an error only when none is named).
int64_t Service::AskedOrOwnSales(int64_t user_id, const std::optional<int64_t>& sales_id) const {
  const std::optional<int64_t> asked = Positive(sales_id);
  std::optional<int64_t> me;
  try {
    me = EmployeeID(user_id);
  } catch (const std::exception&) {
    if (!asked) throw;
  }
  // With no one named, the catch above rethrows, so `me` is filled whenever it is read here. For a
  // caller who is employee 7, a sales_id of 12 gives 12 and a sales_id of 0 gives 7.
  return asked ? *asked : *me;
}

// ---- visits ----

SalesVisit Service::View(const VisitRow& r) const {
  SalesVisit v;
  v.id = r.id;
  v.sales_id = r.sales_id.value_or(0);
  v.customer_id = r.customer_id.value_or(0);
  // Without a customer row the view keeps its default customer, even though customer_id above may
  // still hold the id the visit refers to.
  if (r.c_id) {
    v.customer = CustomerRef{*r.c_id, r.c_code.value_or(""), r.c_name.value_or(""),
                             r.c_customer_type.value_or(""),
                             r.c_credit_limit.value_or(Decimal())};
  }
  v.visit_date = DateText(r.visit_date);
  // The times stay unset when absent, whereas a missing visit date becomes empty text.
  if (r.check_in_time) v.check_in_time = loc_.FormatRFC3339(*r.check_in_time);
  if (r.check_out_time) v.check_out_time = loc_.FormatRFC3339(*r.check_out_time);
  v.check_in_lat = r.check_in_lat;
  v.check_in_lng = r.check_in_lng;
  v.check_out_lat = r.check_out_lat;
  v.check_out_lng = r.check_out_lng;
  v.purpose = r.purpose.value_or("");
  v.result = r.result.value_or("");
  v.notes = r.notes.value_or("");
  v.sales_order_id = r.sales_order_id;
  v.status = r.status;
  v.visit_type = r.visit_type;
  v.scheduled_by = r.scheduled_by;
  v.sales_name = r.sales_name;
  return v;
}

Rows<SalesVisit> Service::ListVisits(const Filter& f) const {
  // No employee is passed here, where MyVisits passes the caller's.
  Rows<VisitRow> rows = store_->ListVisits(Paged(f), std::nullopt);
  Rows<SalesVisit> out;
  // The total comes from the store and is not the number of rows copied below.
  out.total = rows.total;
  out.rows.reserve(rows.rows.size());
  for (const VisitRow& r : rows.rows) out.rows.push_back(View(r));
  return out;
}

Rows<SalesVisit> Service::MyVisits(int64_t user_id, const Filter& f) const {
  // Resolved before the store is asked, so a caller without an employee record gets an error and
  // not an empty list.
  const int64_t me = EmployeeID(user_id);
  Rows<VisitRow> rows = store_->ListVisits(Paged(f), me);
  Rows<SalesVisit> out;
  out.total = rows.total;
  for (const VisitRow& r : rows.rows) out.rows.push_back(View(r));
  return out;
}

SalesVisit Service::GetVisit(int64_t id) const {
  auto row = store_->VisitByID(id);
  if (!row) throw errors::New(ErrNotFound);
  return View(*row);
}

// Checks the input first, then whose visit it is, then the rights. A routine visit of the caller's
// own needs no right. A billing visit needs the billing right even for oneself, and a routine
// visit for someone else needs the routine right.
SalesVisit Service::CreateVisit(int64_t user_id, bool billing_right, bool routine_right,
                                const VisitInput& in) const {
  std::optional<int64_t> me;
  try {
    me = EmployeeID(user_id);
  } catch (const errors::Error& e) {
    // Matters only when the visit turns out to be the caller's own.
    if (!errors::Is(e, ErrEmployeeRequired)) throw;
  }
  if (in.customer_id == 0) throw errors::New(ErrCustomerRequired);
  if (!store_->CustomerExists(in.customer_id)) throw errors::New(ErrCustomerRequired);
  if (in.visit_date.empty()) throw errors::New(ErrVisitDateRequired);
  if (in.purpose.empty()) throw errors::New(ErrPurposeRequired);
  const std::string type = in.visit_type.empty() ? std::string(kRoutine) : in.visit_type;
  if (type != kRoutine && type != kBilling) throw errors::New(ErrVisitType);
  // A sales_id of 0 is treated like an absent one, which makes the visit the caller's own.
  const std::optional<int64_t> asked =
      in.sales_id && *in.sales_id != 0 ? in.sales_id : std::nullopt;

  int64_t sales = 0;
  // For a caller who is employee 7, naming 7 or no one makes the visit their own, and naming 9
  // does not. A caller without an employee record who names someone is always scheduling for
  // another person.
  const bool own = !asked || (me && *asked == *me);
  if (own) {
    if (!me) throw errors::New(ErrEmployeeRequired);
    sales = *me;
  } else {
    // Either right is enough to get past this point, and the two checks on the type below then
    // decide. A caller with only the billing right who schedules a routine visit for employee 9
    // passes here and is refused there.
    if (!billing_right && !routine_right) throw errors::New(ErrCannotSchedule);
    sales = *asked;
  }
  if (type == kBilling && !billing_right) throw errors::New(ErrCannotSchedule);
  if (type == kRoutine && !own && !routine_right) throw errors::New(ErrCannotSchedule);

  VisitParams p;
  p.sales_id = sales;
  p.customer_id = in.customer_id;
  p.visit_date = DateOrNil(in.visit_date);
  p.purpose = in.purpose;
  p.notes = NonEmpty(in.notes);
  p.status = std::string(kPlanned);
  p.visit_type = type;
  // Stays empty when a caller without an employee record schedules for someone else.
  p.scheduled_by = me;
  // Reads the visit back, so the answer also has the customer's details, which the input lacks.
  return GetVisit(store_->CreateVisit(p));
}

// Check-in and check-out share Work, and its last argument selects which end of the visit is
// written.
SalesVisit Service::Checkin(int64_t user_id, int64_t visit_id, const GeoInput& in,
                            bool supervisor) const {
  return Work(user_id, visit_id, in, supervisor, false);
}

SalesVisit Service::Checkout(int64_t user_id, int64_t visit_id, const GeoInput& in,
                             bool supervisor) const {
  return Work(user_id, visit_id, in, supervisor, true);
}

// Reads the visit, checks the caller and the status, changes the row in memory, then writes it
// under the condition that the status is still the one read. The answer is built from the changed
// row, so whatever is written must be set on the row as well.
SalesVisit Service::Work(int64_t user_id, int64_t visit_id, const GeoInput& in, bool supervisor,
                         bool checkout) const {
  auto found = store_->VisitByID(visit_id);
  if (!found) throw errors::New(ErrNotFound);
  VisitRow row = std::move(*found);
  // A supervisor skips the employee lookup as well as the ownership check, and so needs no
  // employee record.
  if (!supervisor) {
    const int64_t me = EmployeeID(user_id);
    if (row.sales_id.value_or(0) != me) throw errors::New(ErrNotYours);
  }
  // Check-in needs a planned visit. Check-out needs one in progress that also has a check-in time,
  // so a visit cannot be completed without a recorded start.
  const std::string expected(checkout ? kInProgress : kPlanned);
  if (row.status != expected || (checkout && !row.check_in_time)) {
    throw errors::New(ErrNotCheckable);
  }
  // Whole seconds, as the answer writes the moment.
  const timeutil::TimePoint now = date::floor<std::chrono::seconds>(loc_.Now());
  if (checkout) {
    row.status = std::string(kCompleted);
    row.check_out_time = now;
    row.check_out_lat = in.lat;
    row.check_out_lng = in.lng;
  } else {
    row.status = std::string(kInProgress);
    row.check_in_time = now;
    row.check_in_lat = in.lat;
    row.check_in_lng = in.lng;
  }
  // Empty input keeps what the row already has: notes given at check-in survive a check-out that
  // sends none. The result below follows the same rule.
  if (!in.notes.empty()) row.notes = in.notes;
  if (!in.result.empty()) row.result = in.result;
  const std::optional<std::string> photo = NonEmpty(in.photo_url);

  // Written where the visit's own sales person still matches; a visit
  // without one is no visit that can be worked.
  if (!row.sales_id) throw errors::New(ErrNotFound);
  VisitUpdate u;
  u.id = row.id;
  u.sales_id = *row.sales_id;
  u.expected_status = expected;
  u.check_in_time = row.check_in_time;
  u.check_out_time = row.check_out_time;
  u.check_in_lat = row.check_in_lat;
  u.check_in_lng = row.check_in_lng;
  u.check_out_lat = row.check_out_lat;
  u.check_out_lng = row.check_out_lng;
  // An empty text already in the row is written as none, here and for the notes.
  u.result = row.result && !row.result->empty() ? row.result : std::nullopt;
  u.notes = row.notes && !row.notes->empty() ? row.notes : std::nullopt;
  u.status = row.status;
  (checkout ? u.photo_check_out : u.photo_check_in) = photo;
  // Zero means no row matched. If two check-ins both read "planned", the first write moves the
  // visit to "in_progress" and the second matches nothing. The second read then tells a visit that
  // is gone from one whose status has moved on.
  if (store_->UpdateVisit(u) == 0) {
    // Another request worked the visit between the read and the write.
    if (!store_->VisitByID(visit_id)) throw errors::New(ErrNotFound);
    throw errors::New(ErrNotCheckable);
  }
  // The row has no photo fields, so the link is added to the view afterwards. It is the one sent
  // with this request: without one the answer shows none, although an earlier stored link is kept.
  SalesVisit v = View(row);
  (checkout ? v.photo_check_out : v.photo_check_in) = photo;
  return v;
}

// ---- activities and routes ----

Rows<SalesActivity> Service::ListActivities(const Filter& f) const {
  Rows<ActivityRow> rows = store_->ListActivities(Paged(f), std::nullopt);
  Rows<SalesActivity> out;
  out.total = rows.total;
  for (const ActivityRow& r : rows.rows) {
    SalesActivity a;
    a.id = r.id;
    a.sales_id = r.sales_id.value_or(0);
    a.sales_visit_id = r.sales_visit_id;
    a.activity_date = DateText(r.activity_date);
    a.activity_type = r.activity_type;
    a.description = r.description.value_or("");
    a.result = r.result.value_or("");
    // Stays unset when there is no follow-up, unlike the activity date above, which becomes empty
    // text.
    if (r.follow_up_date) a.follow_up_date = DateText(r.follow_up_date);
    a.follow_up_notes = r.follow_up_notes.value_or("");
    a.sales_name = r.sales_name;
    a.customer_name = r.customer_name;
    a.time = r.time;
    a.notes = r.notes;
    out.rows.push_back(std::move(a));
  }
  return out;
}

SalesActivity Service::CreateActivity(int64_t user_id, const ActivityInput& in) const {
  // Settled before the required fields are checked, so a caller with no employee who names no one
  // gets that error first, even if the date is missing too.
  const int64_t sales = AskedOrOwnSales(user_id, in.sales_id);
  if (in.activity_date.empty()) throw errors::New(ErrActivityDateRequired);
  if (in.activity_type.empty()) throw errors::New(ErrActivityTypeRequired);
  // Notes serve as the description when none is given. The resulting text is stored as the
  // description and also becomes the notes of a visit created here.
  const std::string description = in.description.empty() ? in.notes : in.description;

  std::optional<VisitParams> visit;
  // An activity that names a customer but no visit gets a visit of its own, already completed and
  // with no check-in or check-out time. If a visit is named, the customer id is not used. For the
  // type "call" the new visit's purpose reads "Aktivitas call".
  if (!in.sales_visit_id && in.customer_id && *in.customer_id > 0) {
    VisitParams p;
    p.sales_id = sales;
    p.customer_id = *in.customer_id;
    p.visit_date = DateOrNil(in.activity_date);
    p.purpose = "Aktivitas " + in.activity_type;
    p.notes = NonEmpty(description);
    p.status = std::string(kCompleted);
    p.visit_type = std::string(kRoutine);
    // The activity's sales person, even when another user records the activity.
    p.scheduled_by = sales;
    visit = std::move(p);
  }
  ActivityParams a;
  a.sales_id = sales;
  a.sales_visit_id = in.sales_visit_id;
  a.activity_date = DateOrNil(in.activity_date);
  a.activity_type = in.activity_type;
  a.description = NonEmpty(description);
  a.result = NonEmpty(in.result);
  if (in.follow_up_date) a.follow_up_date = DateOrNil(*in.follow_up_date);
  a.follow_up_notes = NonEmpty(in.follow_up_notes);
  // The visit and the activity go to the store in one call, because the activity has to refer to a
  // visit whose id does not exist yet.
  const ActivityIDs ids = store_->CreateActivity(visit, a);

  SalesActivity out;
  out.id = ids.activity;
  out.sales_id = sales;
  // The visit named in the input wins, otherwise the id the store returned for the new visit is
  // used.
  out.sales_visit_id = in.sales_visit_id ? in.sales_visit_id : ids.visit;
  // From here the answer repeats the input and does not read the activity back, so the sales
  // person's and customer's names are left at their defaults.
  out.activity_date = in.activity_date;
  out.activity_type = in.activity_type;
  out.description = description;
  out.notes = description;
  out.result = in.result;
  out.follow_up_date = in.follow_up_date;
  out.follow_up_notes = in.follow_up_notes;
  // "YYYY-MM-DDTHH:MM:SS..." in the business zone.
  out.time = loc_.FormatRFC3339(loc_.Now()).substr(11, 5);
  return out;
}

namespace {

SalesRoute RouteView(const RouteRow& r) {
  SalesRoute v;
  v.id = r.id;
  v.sales_id = r.sales_id.value_or(0);
  v.route_date = DateText(r.route_date);
  v.name = r.name.value_or("");
  // A plan that cannot be read leaves this list empty, and the route itself is still listed.
  v.planned_customers = ReadPlannedCustomers(r.planned_customers);
  v.status = r.status;
  v.notes = r.notes.value_or("");
  v.sales_name = r.sales_name;
  if (r.location_count > 0) v.location_count = r.location_count;
  return v;
}

Rows<SalesRoute> RouteViews(Rows<RouteRow> rows) {
  Rows<SalesRoute> out;
  out.total = rows.total;
  for (const RouteRow& r : rows.rows) out.rows.push_back(RouteView(r));
  return out;
}

}  // namespace

Rows<SalesRoute> Service::ListRoutes(const Filter& f) const {
  return RouteViews(store_->ListRoutes(Paged(f), std::nullopt));
}

Rows<SalesRoute> Service::MyRoutes(int64_t user_id, const Filter& f) const {
  // As in MyVisits, a missing employee record fails the request before the store is asked.
  const int64_t me = EmployeeID(user_id);
  return RouteViews(store_->ListRoutes(Paged(f), me));
}

SalesRoute Service::CreateRoute(int64_t user_id, const RouteInput& in) const {
  const int64_t sales = AskedOrOwnSales(user_id, in.sales_id);
  if (in.name.empty()) throw errors::New(ErrNameRequired);
  if (in.planned_customers.empty()) throw errors::New(ErrPlannedCustomersRequired);
  // An empty date means today by the business clock, which need not be the server's local date.
  // The same text is stored and returned, so the answer shows the date that was filled in.
  const std::string route_date =
      in.route_date.empty() ? timeutil::BusinessClock::FormatDate(loc_.Today()) : in.route_date;

  RouteParams p;
  p.sales_id = sales;
  p.route_date = DateOrNil(route_date);
  p.name = in.name;
  // ReadPlannedCustomers reads this text back, so it has to remain a JSON array whose elements fit
  // PlanItem.
  p.planned_customers = jsonx::ToJSON(in.planned_customers);
  p.notes = NonEmpty(in.notes);
  SalesRoute out;
  // The store supplies only the id. The remaining fields are filled from the input and the values
  // worked out above.
  out.id = store_->CreateRoute(p);
  out.sales_id = sales;
  out.route_date = route_date;
  out.name = in.name;
  out.planned_customers = in.planned_customers;
  out.status = std::string(kPlanned);
  out.notes = in.notes;
  out.location_count = static_cast<int64_t>(in.planned_customers.size());
  return out;
}

// ---- pings and the map ----

void Service::PingLocations(int64_t user_id, const std::vector<LocationPingInput>& pings) const {
  // The pings are stored for the caller's own employee, as the input's sales person is never
  // consulted.
  const int64_t me = EmployeeID(user_id);
  const timeutil::TimePoint now = loc_.Now();
  std::vector<LocationParams> rows;
  rows.reserve(pings.size());
  // Every stamp is read before the first ping is stored.
  for (const LocationPingInput& in : pings) {
    // Pings without a stamp share the one moment taken before the loop, so they all get the same
    // time within a batch.
    timeutil::TimePoint at = now;
    if (in.recorded_at) {
      auto parsed = ParseRFC3339(*in.recorded_at);
      // Throwing here drops the whole batch: if the third of five stamps is malformed, none of the
      // five is stored.
      if (!parsed) throw errors::Text("recorded_at must be an RFC 3339 timestamp");
      at = *parsed;
    }
    LocationParams p;
    p.sales_id = me;
    p.latitude = in.latitude;
    p.longitude = in.longitude;
    p.accuracy = in.accuracy;
    p.speed = in.speed;
    p.heading = in.heading;
    p.battery_level = in.battery_level;
    // The zone of the incoming stamp is gone by now, since a time point counts in UTC, which is
    // why a literal Z is right. Anything finer than a microsecond is cut off, not rounded.
    p.recorded_at = date::format("%FT%TZ", date::floor<std::chrono::microseconds>(at));
    rows.push_back(std::move(p));
  }
  store_->InsertLocations(rows);
}

std::vector<SalesLocation> Service::CurrentLocations() const {
  std::vector<SalesLocation> out;
  for (const LocationRow& r : store_->LatestLocations()) {
    SalesLocation l;
    l.id = r.id;
    l.sales_id = r.sales_id.value_or(0);
    // Absent coordinates become 0, while accuracy, speed, heading and battery level stay unset
    // when absent.
    l.latitude = r.latitude.value_or(0);
    l.longitude = r.longitude.value_or(0);
    l.accuracy = r.accuracy;
    l.speed = r.speed;
    l.heading = r.heading;
    l.battery_level = r.battery_level;
    l.recorded_at = loc_.FormatRFC3339(r.recorded_at);
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<SalesEmployeeRef> Service::ListSalesEmployees() const {
  return store_->ListSalesEmployees();
}

Rows<CustomerLocation> Service::ListCustomerLocations(const Filter& f) const {
  // The size and the offset must both come from the normalised filter, or they would describe
  // different pages. Only the search text, the city and the paging reach the store, so other
  // filter fields have no effect here.
  const Filter p = Paged(f);
  return store_->ListCustomerLocations(p.Search, p.City, p.PerPage, paging::Offset(p.Page, p.PerPage));
}

}  // namespace salestracking
