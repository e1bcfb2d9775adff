/*
 * Fills the report catalogue of Service with its built-in definitions. One method registers them
 * in a fixed sequence, each carrying a code, a title, a group, a description, a parameter list and
 * an optional sample document. The samples are JSON texts held as constants and wrapped in RawJSON
 * as they stand, so nothing here parses them and a slip in their syntax still compiles. Small
 * helpers build the parameter lists, so that reports of one kind ask for the same parameter names.
 * The four definitions that carry a sample also require their id; the others have neither a sample
 * nor a required parameter.
 */
#include <utility>

#include "internal/reports/templates/service.hpp"

namespace templates {
namespace {

// Fictitious documents of the shape the four document layouts address.
constexpr const char* kInvoiceSample = R"json({
  "company": {
    "name": "PT Contoh Niaga Sentosa",
    "address": "Jl. Contoh Raya No. 1, Kota Contoh 10000",
    "phone": "(021) 555-0100",
    "logo_url": ""
  },
  "invoice": {
    "id": 1,
    "number": "INV-202601-0001",
    "date": "15/01/2026",
    "due_date": "14/02/2026",
    "status": "confirmed",
    "so_number": "SO-202601-0001"
  },
  "customer": {
    "id": 1,
    "name": "Toko Contoh Makmur",
    "address": "Jl. Pasar Contoh No. 12, Kota Contoh",
    "phone": "0812-0000-0001"
  },
  "items": [
    {
      "product_code": "BRG-001",
      "product_name": "Air Mineral Galon 19L",
      "quantity": 10,
      "unit": "galon",
      "unit_price": 20000,
      "discount": 0,
      "subtotal": 200000
    },
    {
      "product_code": "BRG-002",
      "product_name": "Air Mineral Botol 600ml",
      "quantity": 5,
      "unit": "dus",
      "unit_price": 45000,
      "discount": 0,
      "subtotal": 225000
    },
    {
      "product_code": "BRG-003",
      "product_name": "Gelas Plastik 240ml",
      "quantity": 2,
      "unit": "dus",
      "unit_price": 30000,
      "discount": 5000,
      "subtotal": 55000
    }
  ],
  "totals": {
    "subtotal": 480000,
    "discount_amount": 5000,
    "tax_amount": 52250,
    "grand_total": 527250,
    "paid_amount": 0,
    "remaining_amount": 527250
  },
  "meta": {
    "notes": "Pembayaran melalui transfer ke rekening perusahaan.",
    "printed_by": "Admin Contoh",
    "printed_at": "15/01/2026 10:30"
  }
})json";

// The figures agree with each other and should stay so when edited: 100 x 2500 = 250000 and 500 x
// 300 = 150000 give the subtotal 400000, and adding the tax of 44000 with no discount gives
// 444000. The goods receipt sample refers to this order by number and repeats its supplier,
// product codes and ordered quantities, so a change here needs the same change there. Amounts are
// JSON numbers, while dates are texts with the day first.
constexpr const char* kPurchaseOrderSample = R"json({
  "company": {
    "name": "PT Contoh Niaga Sentosa",
    "address": "Jl. Contoh Raya No. 1, Kota Contoh 10000",
    "phone": "(021) 555-0100"
  },
  "po": {
    "id": 1,
    "number": "PO-202601-0001",
    "order_date": "10/01/2026",
    "expected_date": "17/01/2026",
    "status": "approved"
  },
  "supplier": {
    "name": "CV Pemasok Contoh",
    "address": "Jl. Industri Contoh No. 7, Kota Contoh",
    "phone": "(021) 555-0200"
  },
  "warehouse": {
    "name": "Gudang Utama Contoh"
  },
  "items": [
    {
      "product_code": "BRG-010",
      "product_name": "Kardus Kemasan Sedang",
      "quantity": 100,
      "unit": "pcs",
      "unit_price": 2500,
      "subtotal": 250000
    },
    {
      "product_code": "BRG-011",
      "product_name": "Tutup Galon",
      "quantity": 500,
      "unit": "pcs",
      "unit_price": 300,
      "subtotal": 150000
    }
  ],
  "totals": {
    "subtotal": 400000,
    "tax_amount": 44000,
    "discount_amount": 0,
    "grand_total": 444000
  },
  "meta": {
    "notes": "Kirim ke gudang utama pada jam kerja.",
    "created_by": "Staf Pembelian Contoh",
    "approved_by": "Manajer Contoh"
  }
})json";

// Line subtotals follow the shipped quantity, not the requested one: BRG-002 has 5 requested and 4
// shipped, so 4 x 45000 = 180000. With 200000 and 60000 from the other lines the total is 440000.
// The sales order number is the one in the invoice sample, but the lines here have no discount
// member, which is why BRG-003 comes to 60000 here and 55000 there.
constexpr const char* kDeliveryOrderSample = R"json({
  "company": {
    "name": "PT Contoh Niaga Sentosa",
    "address": "Jl. Contoh Raya No. 1, Kota Contoh 10000",
    "phone": "(021) 555-0100"
  },
  "delivery_order": {
    "id": 1,
    "number": "DO-202601-0001",
    "so_number": "SO-202601-0001",
    "date": "16/01/2026",
    "status": "in_transit"
  },
  "customer": {
    "name": "Toko Contoh Makmur",
    "shipping_address": "Jl. Pasar Contoh No. 12, Kota Contoh",
    "recipient_name": "Penerima Contoh"
  },
  "warehouse": {
    "name": "Gudang Utama Contoh"
  },
  "items": [
    {
      "product_code": "BRG-001",
      "product_name": "Air Mineral Galon 19L",
      "quantity_requested": 10,
      "quantity_shipped": 10,
      "unit": "galon",
      "unit_price": 20000,
      "subtotal": 200000
    },
    {
      "product_code": "BRG-002",
      "product_name": "Air Mineral Botol 600ml",
      "quantity_requested": 5,
      "quantity_shipped": 4,
      "unit": "dus",
      "unit_price": 45000,
      "subtotal": 180000
    },
    {
      "product_code": "BRG-003",
      "product_name": "Gelas Plastik 240ml",
      "quantity_requested": 2,
      "quantity_shipped": 2,
      "unit": "dus",
      "unit_price": 30000,
      "subtotal": 60000
    }
  ],
  "totals": {
    "subtotal": 440000,
    "grand_total": 440000
  },
  "meta": {
    "notes": "Barang diterima dalam keadaan baik.",
    "driver_name": "Sopir Contoh",
    "dispatcher": "Petugas Gudang Contoh"
  }
})json";

// Received against the purchase order sample: the same PO number and products, with the order's
// quantities repeated as quantity_ordered. The first line shows a short receipt, 98 of 100, and
// the note about two damaged boxes accounts for the difference. This document has quantities and
// batches but no prices or totals.
constexpr const char* kGoodsReceiptSample = R"json({
  "company": {
    "name": "PT Contoh Niaga Sentosa",
    "address": "Jl. Contoh Raya No. 1, Kota Contoh 10000",
    "phone": "(021) 555-0100"
  },
  "receipt": {
    "id": 1,
    "number": "GR-202601-0001",
    "po_number": "PO-202601-0001",
    "received_date": "17/01/2026",
    "supplier_name": "CV Pemasok Contoh",
    "warehouse_name": "Gudang Utama Contoh",
    "received_by": "Petugas Gudang Contoh"
  },
  "items": [
    {
      "product_code": "BRG-010",
      "product_name": "Kardus Kemasan Sedang",
      "quantity_ordered": 100,
      "quantity_received": 98,
      "batch_number": "BATCH-0001"
    },
    {
      "product_code": "BRG-011",
      "product_name": "Tutup Galon",
      "quantity_ordered": 500,
      "quantity_received": 500,
      "batch_number": "BATCH-0002"
    }
  ],
  "meta": {
    "notes": "Dua kardus rusak dikembalikan ke pemasok.",
    "received_by": "Petugas Gudang Contoh"
  }
})json";

// Name, label and type are all strings, so swapping two of them compiles without complaint and
// yields a wrong parameter. A parameter is optional unless true is passed fourth, and a
// description can be given only after that flag.
ReportParameter Param(std::string name, std::string label, std::string type,
                      bool required = false, std::string description = {}) {
  // The values are matched by position, so this order has to follow that of ReportParameter. The
  // arguments are taken by value and are not used again, which is why they can be moved from.
  return {std::move(name), std::move(label), std::move(type), required, std::move(description)};
}

// The common parameter sets of the analytical reports.
std::vector<ReportParameter> DateRange(const char* from_label, const char* to_label) {
  // The names date_from and date_to are fixed and only the labels vary, so a caller can fill any
  // range report the same way whether it reads "Tanggal Mulai" or "Tanggal Dari". Neither end is
  // required.
  return {Param("date_from", from_label, "date"), Param("date_to", to_label, "date")};
}
// One date rather than a range, for reports that state a balance as of a day. It is optional.
std::vector<ReportParameter> Position() { return {Param("date", "Tanggal Posisi", "date")}; }
// Typed as a string, unlike the integer year of sales-summary, because its label allows either a
// year or a period.
std::vector<ReportParameter> Period() { return {Param("period", "Tahun / Periode", "string")}; }

}  // namespace

// The braced values are positional: code, title, group, description, parameters, sample. The first
// four are all strings, so a swapped pair would go unnoticed by the compiler. The codes are
// distinct, and a new entry should keep them so. The last value is std::nullopt where there is no
// sample, which is different from a RawJSON holding an empty text.
void Service::RegisterDefaultDefinitions() {
  // The parameter is called invoice_id, whereas the other three documents with a sample use plain
  // id.
  Register({"invoice-print", "Faktur Penjualan (Invoice)", "sales",
            "Faktur penjualan resmi untuk pelanggan atau pembeli B2B",
            {Param("invoice_id", "ID Faktur", "integer", true, "ID faktur penjualan")},
            RawJSON{kInvoiceSample}});
  Register({"po-print", "Purchase Order (PO)", "purchasing",
            "Dokumen resmi pesanan pembelian kepada supplier",
            {Param("id", "ID Purchase Order", "integer", true)},
            RawJSON{kPurchaseOrderSample}});
  Register({"do-print", "Surat Jalan / Delivery Order", "distribution",
            "Dokumen surat jalan resmi ekspedisi pengiriman barang ke customer/outlet",
            {Param("id", "ID Delivery Order", "integer", true)},
            RawJSON{kDeliveryOrderSample}});
  Register({"receipt-print", "Bukti Penerimaan Barang (LPB)", "purchasing",
            "Laporan Penerimaan Barang (LPB) fisik di gudang dari supplier",
            {Param("id", "ID Penerimaan Barang", "integer", true)},
            RawJSON{kGoodsReceiptSample}});
  Register({"sales-by-product", "Laporan Penjualan per Produk", "sales",
            "Laporan analitik penjualan dikelompokkan per item produk",
            DateRange("Tanggal Mulai", "Tanggal Selesai"),
            std::nullopt});
  Register({"sales-by-customer", "Laporan Penjualan per Pelanggan", "sales",
            "Analisis kontribusi penjualan, margin, dan profit per customer",
            DateRange("Tanggal Mulai", "Tanggal Selesai"),
            std::nullopt});
  // Year and month are two separate integers here, not a date range, matching the names the
  // summary sales route takes in its query.
  Register({"sales-summary", "Ringkasan Laporan Penjualan", "sales",
            "Ringkasan eksekutif penjualan bulanan/tahunan",
            {Param("year", "Tahun", "integer"), Param("month", "Bulan", "integer")},
            std::nullopt});
  Register({"stock-summary", "Ringkasan Saldo & Nilai Stok", "inventory",
            "Ringkasan saldo fisik persediaan di gudang beserta HPP dan total nilai aset",
            Position(),
            std::nullopt});
  Register({"receivables-aging", "Umur Piutang Usaha (AR Aging)", "finance",
            "Analisis penuaan piutang penjualan kepada pelanggan",
            Position(),
            std::nullopt});
  // Grouped under purchasing, while its receivables counterpart is under finance; both take the
  // same single date.
  Register({"payables-aging", "Umur Utang Dagang (AP Aging)", "purchasing",
            "Analisis penuaan saldo utang pembelian kepada supplier",
            Position(),
            std::nullopt});
  Register({"profit-loss", "Laporan Laba Rugi Komprehensif", "finance",
            "Laporan kinerja pendapatan, beban, dan laba bersih periode berjalan",
            Period(),
            std::nullopt});
  // Takes the period string like profit-loss and cashflow-statement, not the single date of the
  // stock and aging positions.
  Register({"balance-sheet", "Laporan Neraca (Posisi Keuangan)", "finance",
            "Laporan posisi aset, liabilitas, dan ekuitas perusahaan",
            Period(),
            std::nullopt});
  Register({"cashflow-statement", "Laporan Arus Kas (Cash Flow)", "finance",
            "Laporan arus kas masuk dan keluar aktivitas operasi, investasi, dan pendanaan",
            Period(),
            std::nullopt});
  // From here on the print forms leave out the required flag, so their id is optional, unlike that
  // of the four documents at the top.
  Register({"voucher-print", "Bukti Pembayaran / Voucher Kas Bank", "purchasing",
            "Formulir bukti pembayaran dan pengeluaran kas atau bank (Payment Voucher)",
            {Param("id", "ID Voucher", "integer")},
            std::nullopt});
  Register({"lhpp-print", "Laporan Harian Penagihan Piutang (LHPP)", "distribution",
            "Lembar penagihan piutang harian salesman atau driver ekspedisi",
            {Param("id", "ID LHPP", "integer")},
            std::nullopt});
  Register({"pos-receipt", "Struk Kasir POS Ritel", "sales",
            "Struk belanja transaksi kasir format kasir ritel",
            {Param("order_id", "ID Transaksi POS", "integer")},
            std::nullopt});
  Register({"shift-print", "Rekap Tutup Shift Kasir", "cashier",
            "Rekapitulasi penutupan shift kasir mencakup modal awal, tunai, non-tunai, dan selisih kas",
            {Param("shift_id", "ID Shift", "integer")},
            std::nullopt});
  Register({"stock-valuation", "Laporan Valuasi Persediaan", "inventory",
            "Laporan valuasi nilai persediaan gudang berdasarkan harga pokok rata-rata dan kuantitas fisik",
            Position(),
            std::nullopt});
  // Same parameter names as the sales ranges; only the labels differ.
  Register({"stock-movements", "Laporan Mutasi Persediaan", "inventory",
            "Laporan riwayat arus mutasi stok masuk dan keluar beserta saldo akhir persediaan",
            DateRange("Tanggal Dari", "Tanggal Sampai"),
            std::nullopt});
  // Selects by product alone: no date parameter is declared, in contrast to stock-movements.
  Register({"stock-card", "Kartu Stok Persediaan", "inventory",
            "Laporan pergerakan kartu stok per barang tertentu",
            {Param("product_id", "ID Produk", "integer")},
            std::nullopt});
  Register({"consolidated-report", "Laporan Konsolidasi Cabang", "finance",
            "Ringkasan kinerja operasional multi-cabang mencakup jumlah order, omset, dan sisa piutang",
            {Param("year", "Tahun", "integer")},
            std::nullopt});
  // Uses a date range, although the other ledger statements in the finance group take a period.
  Register({"trial-balance", "Neraca Saldo (Trial Balance)", "finance",
            "Daftar saldo debit dan kredit seluruh akun buku besar periode berjalan",
            DateRange("Tanggal Dari", "Tanggal Sampai"),
            std::nullopt});
  // This and the next report are in the finance group, not in purchasing with po-print and
  // payables-aging, so selecting by the purchasing group does not find them.
  Register({"purchases-by-supplier", "Laporan Pembelian per Pemasok", "finance",
            "Laporan rekapitulasi pembelian dan saldo hutang per pemasok",
            DateRange("Tanggal Mulai", "Tanggal Selesai"),
            std::nullopt});
  Register({"purchases-by-product", "Laporan Pembelian per Barang", "finance",
            "Laporan rekapitulasi kuantitas dan nilai pembelian per item barang",
            DateRange("Tanggal Mulai", "Tanggal Selesai"),
            std::nullopt});
}

}  // namespace templates
