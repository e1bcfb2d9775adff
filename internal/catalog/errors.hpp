#pragma once
// Error values of the catalogue, compared by identity (errors::Is), also
// through wrapping. RespondErr in the handler turns them into answers.
#include "pkg/errors/errors.hpp"

namespace catalog {

inline const errors::Kind ErrNotFound{"not found"};
inline const errors::Kind ErrNameExists{"name already exists"};
inline const errors::Kind ErrCodeExists{"code already exists"};
inline const errors::Kind ErrUnitConfigured{"unit is already configured for this product"};
inline const errors::Kind ErrBarcodeExists{"barcode already exists"};
inline const errors::Kind ErrInUse{"resource in use"};
inline const errors::Kind ErrCategoryRequired{"category is required"};
inline const errors::Kind ErrUnitRequired{"unit is required"};
inline const errors::Kind ErrBrandNotFound{"brand does not exist"};
inline const errors::Kind ErrInvalidConversionFactor{"conversion_factor must be greater than 0"};
inline const errors::Kind ErrInvalidMinPurchase{"min_purchase must be greater than 0"};
inline const errors::Kind ErrNegativeSellingPrice{"selling_price must not be negative"};
inline const errors::Kind ErrBaseUnitFactor{"base unit must have conversion_factor 1"};
inline const errors::Kind ErrUnitNotOfProduct{"product_unit does not belong to this product"};
inline const errors::Kind ErrBarcodeRequired{"barcode is required"};

}  // namespace catalog
