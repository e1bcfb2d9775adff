/*
 * Declares the failures the catalogue reports, each pairing an internal text with an optional HTTP
 * answer of status, code and public message. Where a public message is given, the client sees it
 * instead of the text; where it is left out, the text itself goes out, along with any wrapping
 * prefix. Being inline variables, they have one address throughout the program, which comparison
 * by identity depends on.
 */
#pragma once
// Error values of the catalogue, compared by identity (errors::Is), also
// through wrapping; those a client is told of carry their answer.
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace catalog {

inline const errors::Kind ErrNotFound{"not found", {404, httpresponse::kNotFound, "Not found"}};
// The 409 kinds for duplicates share one public message, so only the internal text says whether a
// name, code, unit or barcode clashed.
inline const errors::Kind ErrNameExists{"name already exists",
                                        {409, httpresponse::kConflict, "Already exists"}};
inline const errors::Kind ErrCodeExists{"code already exists",
                                        {409, httpresponse::kConflict, "Already exists"}};
inline const errors::Kind ErrUnitConfigured{"unit is already configured for this product",
                                            {409, httpresponse::kConflict, "Already exists"}};
inline const errors::Kind ErrBarcodeExists{"barcode already exists",
                                           {409, httpresponse::kConflict, "Already exists"}};
inline const errors::Kind ErrInUse{"resource in use",
                                   {409, httpresponse::kConflict, "Resource is in use"}};
inline const errors::Kind ErrCategoryRequired{"category is required",
                                              {422, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrUnitRequired{"unit is required",
                                          {422, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrBrandNotFound{"brand does not exist",
                                           {422, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrInvalidConversionFactor{"conversion_factor must be greater than 0",
                                                     {422, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrInvalidMinPurchase{"min_purchase must be greater than 0",
                                                {422, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrNegativeSellingPrice{"selling_price must not be negative",
                                                  {422, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrBaseUnitFactor{"base unit must have conversion_factor 1",
                                            {422, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrUnitNotOfProduct{"product_unit does not belong to this product",
                                              {422, httpresponse::kBusinessRuleViolation}};
// Carries no answer, so it is sent as 400 VALIDATION_ERROR with this text, not as 422 like the
// rules above.
inline const errors::Kind ErrBarcodeRequired{"barcode is required"};

}  // namespace catalog
