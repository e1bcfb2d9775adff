#pragma once
// The request bodies of creation and update, read so that the two documents
// keep the text the client sent.
#include "internal/reports/templates/model.hpp"
#include "pkg/httpserver/http.hpp"

namespace templates {

// Thrown for any body that cannot be read into the input.
struct BadBody {};

// An empty body, invalid JSON, a value other than an object or null, or a
// member of the wrong type throws BadBody.
CreateTemplateInput ReadCreateBody(const httpserver::Request& req);
UpdateTemplateInput ReadUpdateBody(const httpserver::Request& req);

}  // namespace templates
