#pragma once
// A refusal that names the fields it refuses. The shared mapping (Respond)
// answers it by its kind's answer, with these details beside the message.
#include <memory>
#include <string>
#include <utility>

#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/httpresponse.hpp"

namespace httpresponse {

class DetailedError : public errors::Error {
 public:
  DetailedError(const errors::Kind& kind, std::string message, Details details)
      : errors::Error(&kind, std::move(message)), details_(std::move(details)) {}

  const Details& FieldDetails() const noexcept { return details_; }
  errors::ErrorPtr Clone() const override { return std::make_shared<DetailedError>(*this); }

 private:
  Details details_;
};

}  // namespace httpresponse
