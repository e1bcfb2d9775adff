#pragma once
// Support tickets and their comments: the answers and the request bodies.
#include <array>
#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "pkg/jsonx/rules.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace tickets {

// A ticket; the repository reads it with the metadata as text (Meta =
// std::string) and answers it with the metadata as a JSON value.
template <class Meta>
struct TicketOf {
  int64_t id = 0;
  std::string ticket_number;
  std::string title;
  std::string description;
  std::string category;
  std::string priority;
  std::string status;
  std::string source_app;
  std::string source_path;
  int64_t reporter_id = 0;
  std::string reporter_name;
  std::string reporter_email;
  std::optional<int64_t> assigned_to_id;  // written as null when absent
  std::string assigned_to_name;           // the assignee's current name
  Meta metadata;
  timeutil::TimePoint created_at{};
  timeutil::TimePoint updated_at{};
  std::optional<timeutil::TimePoint> resolved_at;

  BOOST_DESCRIBE_CLASS(TicketOf, (), (id, ticket_number, title, description, category, priority,
                                      status, source_app, source_path, reporter_id, reporter_name,
                                      reporter_email, assigned_to_id, assigned_to_name, metadata,
                                      created_at, updated_at, resolved_at),
                       (), ())
};
using Ticket = TicketOf<boost::json::value>;
constexpr auto JSONRules(const Ticket*) {
  return std::array{jsonx::OmitEmpty("assigned_to_name"), jsonx::OmitEmpty("resolved_at")};
}

struct TicketComment {
  int64_t id = 0;
  int64_t ticket_id = 0;
  int64_t user_id = 0;
  std::string user_name;
  std::string comment;
  bool is_internal = false;
  timeutil::TimePoint created_at{};
};
BOOST_DESCRIBE_STRUCT(TicketComment, (),
                      (id, ticket_id, user_id, user_name, comment, is_internal, created_at))

// One ticket with the comments its reader may see (null when none).
struct TicketDetail {
  Ticket ticket;
  std::optional<std::vector<TicketComment>> comments;
};
BOOST_DESCRIBE_STRUCT(TicketDetail, (), (ticket, comments))

// Absent or null: no change.
struct UpdateTicketRequest {
  std::optional<std::string> status;
  std::optional<std::string> priority;
  std::optional<int64_t> assigned_to_id;
};
BOOST_DESCRIBE_STRUCT(UpdateTicketRequest, (), (status, priority, assigned_to_id))

struct CreateTicketRequest {
  std::string title;
  std::string description;
  std::string category;
  std::string priority;
  std::string source_app;
  std::string source_path;
  boost::json::value metadata;
};
BOOST_DESCRIBE_STRUCT(CreateTicketRequest, (),
                      (title, description, category, priority, source_app, source_path, metadata))
constexpr auto JSONRules(const CreateTicketRequest*) {
  return std::array{jsonx::FreeText("description"), jsonx::FreeText("source_path")};
}

struct CreateCommentRequest {
  std::string comment;
  bool is_internal = false;
};
BOOST_DESCRIBE_STRUCT(CreateCommentRequest, (), (comment, is_internal))
constexpr auto JSONRules(const CreateCommentRequest*) {
  return std::array{jsonx::FreeText("comment")};
}

// Empty texts and a reporter id of 0 or less set no condition.
struct ListTicketsFilter {
  std::string status;
  std::string category;
  std::string priority;
  std::string source_app;
  int64_t reporter_id = 0;
  std::string search;
  int64_t limit = 20;
  int64_t offset = 0;
};

}  // namespace tickets
