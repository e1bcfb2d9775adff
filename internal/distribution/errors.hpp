/*
 * Gives the distribution code one shared object for each refusal it can throw. The service and
 * repository wrap a kind in errors::Error, and the HTTP layer turns it into an answer. Declaring
 * them inline keeps a single object for the whole program, which matching by identity needs: a
 * static copy in each source file would no longer compare equal. A kind holds its text and, where
 * given, a status and code, so editing the text of a business rule changes what clients read.
 */
#pragma once
// The distribution error values, recognised by identity through any depth of
// wrapping, never by text; those a client is told of carry their answer (the
// business rules with their own text).
#include "pkg/errors/errors.hpp"
#include "pkg/httpresponse/codes.hpp"

namespace distribution {

// Carries an answer text of its own, apart from the error's text. A missing vehicle, delivery
// order or shipment raises it, and so does a status update that touches no delivery order.
inline const errors::Kind ErrNotFound{"not found", {404, httpresponse::kNotFound, "Not found"}};

// Refusals of the business rules (409, except the collection-sheet one, 422).
inline const errors::Kind ErrShipmentExceedsRemaining{"shipment exceeds remaining quantity",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrInsufficientStock{
    "stok tidak mencukupi di gudang asal — lakukan stock opname atau transfer stok terlebih "
    "dahulu",
    {409, httpresponse::kBusinessRuleViolation}};
// The text names three closed states: completed, cancelled and ready to ship. ErrDONotDispatchable
// names only the first two.
inline const errors::Kind ErrDONotShippable{
    "delivery order tidak dapat menerima pengiriman baru (status sudah selesai, dibatalkan, atau "
    "siap dikirim)",
    {409, httpresponse::kBusinessRuleViolation}};
// CreateDispatch throws this for a delivered or cancelled shipment, read under its row lock. It
// comes after the check that the shipment belongs to the order, so a closed shipment of another
// order gives ErrShipmentNotOfDO instead.
inline const errors::Kind ErrShipmentClosed{"pengiriman ini sudah selesai atau dibatalkan",
    {409, httpresponse::kBusinessRuleViolation}};
// Thrown only for cancelled and completed orders. One already in transit passes, so a further
// shipment of the same order can still be dispatched.
inline const errors::Kind ErrDONotDispatchable{
    "delivery order tidak dapat didispatch ulang (status sudah selesai atau dibatalkan)",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrSONotFulfillable{"sales order cannot be fulfilled",
    {409, httpresponse::kBusinessRuleViolation}};
// Goods never leave, travel or get signed for on a cancelled sale.
inline const errors::Kind ErrSalesOrderCancelled{
    "sales order sudah dibatalkan: delivery order ini tidak dapat dikirim, didispatch, atau "
    "diselesaikan",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrOpenDeliveryOrder{"sales order already has an open delivery order",
    {409, httpresponse::kBusinessRuleViolation}};
inline const errors::Kind ErrNothingShipped{
    "delivery order tidak dapat diselesaikan: belum ada barang yang dikirim",
    {409, httpresponse::kBusinessRuleViolation}};
// The text tells the user to separate this delivery order from the others on its sheet before
// changing the driver.
inline const errors::Kind ErrSheetShared{
    "DO ini sudah masuk LHPP bersama DO lain; pisahkan dulu sebelum ganti driver",
    {422, httpresponse::kBusinessRuleViolation}};

// Refusals of the request's values (400).
inline const errors::Kind ErrSalesOrderRequired{"sales_order_id is required",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrItemsRequired{"items are required",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrQuantityInvalid{"quantity must be > 0",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrItemNotOnSalesOrder{"item is not on the sales order",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrItemNotOnDeliveryOrder{"item is not on the delivery order",
    {400, httpresponse::kValidationError}};
// Raised when fleet_id is 0. CreateDispatch tests it before opening a transaction, and
// CreateDispatchLocked tests it again for whoever calls that step directly.
inline const errors::Kind ErrFleetRequired{"fleet is required for dispatch",
    {400, httpresponse::kValidationError}};
// Answers 400, not 404, because the shipment does exist but carries another delivery order's id. A
// shipment id with no row gives ErrNotFound.
inline const errors::Kind ErrShipmentNotOfDO{"shipment does not belong to this delivery order",
    {400, httpresponse::kValidationError}};
// An empty priority is no error in itself: the delivery order's own priority takes its place, and
// that value must then be one of these four as well.
inline const errors::Kind ErrPriorityInvalid{"priority must be urgent, high, normal or low",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrWarehouseRequired{"warehouse is required",
    {400, httpresponse::kValidationError}};
// Tested on the trimmed text, so a plate of blanks is refused, while an accepted plate is stored
// with its blanks.
inline const errors::Kind ErrPlateNumberRequired{"plate_number is required",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrVehicleNameRequired{"vehicle_name is required",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrTrackingStatusInvalid{
    "tracking status must be pending, in_transit, delivered, failed or cancelled",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrTrackingSourceInvalid{
    "tracking source must be driver_mobile, third_party or manual",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrPositionInvalid{
    "latitude and longitude must be supplied together and within range",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrAccuracyInvalid{"accuracy_m must be >= 0",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrEventTimeFuture{
    "event_time cannot be more than 5 minutes in the future",
    {400, httpresponse::kValidationError}};
inline const errors::Kind ErrQueryRequired{"q is required",
    {400, httpresponse::kValidationError}};

// Reach the shared safe-error step and answer 400 with their text.
inline const errors::Kind ErrNameRequired{"name is required"};
inline const errors::Kind ErrPODNotWired{"pod storage is not wired"};
inline const errors::Kind ErrPODBadURL{"pod storage returned a non-uploads URL"};

}  // namespace distribution
