// A client generated from docs/openapi.yaml, used as an integrator would:
// sign in, create a category, a unit, a product, a customer and a warehouse, enter a sales
// order under an Idempotency-Key, confirm it and read its invoice. Every
// answer is appended to ERP_API_RECORD for the same schema check as the
// black-box tests' answers, so "what its type says" is checked, not assumed.
//
//   node main.js <base url> <email> <password>
import { appendFileSync } from "node:fs";
import createClient, { type Middleware } from "openapi-fetch";
import type { components, paths } from "./generated/api.js";

const [base, email, password] = process.argv.slice(2);
if (!base || !email || !password) throw new Error("usage: main.js <base url> <email> <password>");

const record: Middleware = {
  async onResponse({ request, response }) {
    const dir = process.env.ERP_API_RECORD;
    if (!dir) return undefined;
    const body = await response.clone().text();
    const contentType = response.headers.get("content-type") ?? "";
    const url = new URL(request.url);
    const line = {
      method: request.method,
      target: url.pathname + url.search,
      status: response.status,
      content_type: contentType,
      body: contentType.includes("json") ? body : undefined,
      body_size: body.length,
    };
    appendFileSync(`${dir}/exchanges-client-${process.pid}.jsonl`, JSON.stringify(line) + "\n");
    return undefined;
  },
};

const api = createClient<paths>({ baseUrl: base });
api.use(record);

function must<T>(what: string, value: T | undefined | null): T {
  if (value === undefined || value === null) throw new Error(`${what}: missing in the answer`);
  return value;
}

function failed(what: string, status: number, error: components["schemas"]["Error"] | undefined): never {
  throw new Error(`${what}: ${status} ${error?.error?.code ?? ""} ${error?.error?.message ?? ""}`);
}

const run = Date.now().toString(36);

async function main(): Promise<void> {
  const login = await api.POST("/api/v1/auth/login", { body: { email, password } });
  if (!login.data) failed("login", login.response.status, login.error);
  const token = must("token", login.data.data?.token);
  api.use({
    onRequest({ request }) {
      request.headers.set("Authorization", `Bearer ${token}`);
      return request;
    },
  });

  const category = await api.POST("/api/v1/categories", { body: { name: `Client ${run}`, is_active: true } });
  if (!category.data) failed("category", category.response.status, category.error);
  const categoryId = must("category id", category.data.data?.id);

  const unit = await api.POST("/api/v1/units", { body: { name: `box-${run}`, symbol: "bx" } });
  if (!unit.data) failed("unit", unit.response.status, unit.error);
  const unitId = must("unit id", unit.data.data?.id);

  const product = await api.POST("/api/v1/products", {
    body: {
      name: `Client product ${run}`,
      category_id: categoryId,
      unit_id: unitId,
      purchase_price: "8000",
      selling_price: 12500,
      is_active: true,
    },
  });
  if (!product.data) failed("product", product.response.status, product.error);
  const productId = must("product id", product.data.data?.id);

  const customer = await api.POST("/api/v1/customers", {
    body: { name: `Client customer ${run}`, customer_type: "retail", credit_limit: "0", is_active: true },
  });
  if (!customer.data) failed("customer", customer.response.status, customer.error);
  const customerId = must("customer id", customer.data.data?.id);

  const warehouse = await api.POST("/api/v1/warehouses", { body: { name: `Client store ${run}`, is_active: true } });
  if (!warehouse.data) failed("warehouse", warehouse.response.status, warehouse.error);
  const warehouseId = must("warehouse id", warehouse.data.data?.id);

  const key = `client-${run}`;
  // A quantity may be sent as a JSON number as well as decimal text.
  const orderBody: components["schemas"]["SalesOrderInput"] = {
    customer_id: customerId,
    warehouse_id: warehouseId,
    payment_method: "tempo",
    items: [{ product_id: productId, quantity: 2 }],
  };
  const order = await api.POST("/api/v1/sales-orders", {
    params: { header: { "Idempotency-Key": key } },
    body: orderBody,
  });
  if (!order.data) failed("sales order", order.response.status, order.error);
  const orderId = must("order id", order.data.data?.id);
  // The same request under the same key answers the stored order, not a second one.
  const replay = await api.POST("/api/v1/sales-orders", {
    params: { header: { "Idempotency-Key": key } },
    body: orderBody,
  });
  if (replay.data?.data?.id !== orderId) throw new Error("the idempotent replay answered another order");

  const confirmed = await api.POST("/api/v1/sales-orders/{id}/confirm", {
    params: { path: { id: orderId } },
  });
  if (!confirmed.data) failed("confirm", confirmed.response.status, confirmed.error);
  // Confirming invoices the order at once, so it reads back invoiced.
  const status = confirmed.data.data?.status;
  if (status !== "confirmed" && status !== "invoiced") throw new Error(`confirm: status ${status ?? "none"}`);

  const read = await api.GET("/api/v1/sales-orders/{id}", { params: { path: { id: String(orderId) } } });
  if (!read.data) failed("read order", read.response.status, read.error);
  const invoiceId = must("the order's invoice", read.data.data?.invoice?.id);

  const invoice = await api.GET("/api/v1/invoices/{id}", { params: { path: { id: invoiceId } } });
  if (!invoice.data) failed("invoice", invoice.response.status, invoice.error);
  const inv = must("invoice", invoice.data.data);
  if (inv.sales_order_id !== orderId) throw new Error("the invoice bills another order");
  console.log(`client: order ${order.data.data?.so_number ?? orderId} confirmed, invoice ${inv.invoice_number ?? invoiceId} total ${inv.total_amount ?? "?"}`);
}

main().catch((err: unknown) => {
  console.error(err instanceof Error ? err.message : err);
  process.exit(1);
});
