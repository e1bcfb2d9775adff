--
-- PostgreSQL database dump
--


-- Dumped from database version 15.18 (Debian 15.18-0+deb12u1)
-- Dumped by pg_dump version 15.18 (Debian 15.18-0+deb12u1)

SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;

--
-- Data for Name: accounting_departments; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.accounting_departments VALUES (1, 'GUDANG TOKO', 'Gudang dan Toko', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00');
INSERT INTO public.accounting_departments VALUES (2, 'DEPOT AIR', 'Depot Air Galon', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00');
INSERT INTO public.accounting_departments VALUES (3, 'KANTOR PUSAT', 'Kantor Pusat', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00');
INSERT INTO public.accounting_departments VALUES (4, 'PABRIK', 'Pabrik / Plant Operasional', true, '2026-12-17 18:12:44.113954+00', '2026-12-17 18:12:44.113954+00');
INSERT INTO public.accounting_departments VALUES (5, 'DEPO', 'Depo / Cabang Distribusi', true, '2026-12-17 18:12:44.113954+00', '2026-12-17 18:12:44.113954+00');


--
-- Data for Name: users; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: accounting_period_logs; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: accounting_periods; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: accounts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.accounts VALUES (7, '5000', 'Beban Operasional', 'expense', true, '2026-12-17 18:12:06.79506+00', '2026-12-17 18:12:06.79506+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (8, '5100', 'Beban Gaji', 'expense', true, '2026-12-17 18:12:06.79506+00', '2026-12-17 18:12:06.79506+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (9, '5200', 'Beban Listrik & Air', 'expense', true, '2026-12-17 18:12:06.79506+00', '2026-12-17 18:12:06.79506+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (10, '6000', 'Aset Kendaraan', 'asset', true, '2026-12-17 18:12:06.79506+00', '2026-12-17 18:12:06.79506+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (5, '4000', 'Pendapatan Penjualan', 'revenue', true, '2026-12-17 18:12:06.79506+00', '2026-12-17 18:12:06.79506+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (6, '4100', 'Pendapatan Lain-lain', 'revenue', true, '2026-12-17 18:12:06.79506+00', '2026-12-17 18:12:06.79506+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (11, '3000', 'Modal Pemilik', 'equity', true, '2026-12-17 18:12:06.79506+00', '2026-12-17 18:12:06.79506+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (12, '2000', 'Hutang Bank', 'liability', true, '2026-12-17 18:12:06.79506+00', '2026-12-17 18:12:06.79506+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (13, '1000.01.01', 'Kas Tunai Toko', 'asset', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (14, '1000.01.02', 'Kas Kecil Operasional', 'asset', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (15, '1000.03.01', 'Bank BCA Rekening Perusahaan', 'asset', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (16, '1000.03.02', 'Bank Mandiri', 'asset', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (17, '110302', 'Piutang Dagang B2B', 'asset', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (18, '110401', 'Persediaan Barang Dagang', 'asset', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (19, '110501', 'Uang Muka Pembelian', 'asset', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (20, '120101', 'Aset Tetap Peralatan & Mesin', 'asset', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (21, '120102', 'Akumulasi Penyusutan Aset', 'asset', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (22, '2000.02', 'Uang Muka Penjualan / Deposit Customer', 'liability', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (23, '210102', 'Hutang Dagang Supplier', 'liability', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (24, '3000.01', 'Modal Pemilik', 'equity', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (25, '4000.01', 'Pendapatan Penjualan Lumbira', 'revenue', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (26, '4000.02', 'Pendapatan Depot Galon Air', 'revenue', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (27, '5000.01', 'Beban Listrik & Air', 'expense', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (28, '5000.02', 'Beban Gaji Karyawan', 'expense', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (29, '5000.03', 'Beban ATK & Perlengkapan', 'expense', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (30, '5000.04', 'Beban Operasional & Bensin', 'expense', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (31, '5000.05', 'Beban Penyusutan Aset', 'expense', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (32, '7100.99', 'Pendapatan Lain-lain', 'revenue', true, '2026-12-17 18:12:18.070529+00', '2026-12-17 18:12:18.070529+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (33, '500.03', 'PEMBELIAN BAHAN PEMBANTU AIR', 'expense', true, '2026-12-17 18:12:31.936752+00', '2026-12-17 18:12:31.936752+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (34, '211.03', 'HUTANG YG BELUM DITAGIH', 'liability', true, '2026-12-17 18:12:31.936752+00', '2026-12-17 18:12:31.936752+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (37, '110601', 'Perlengkapan Kantor', 'asset', true, '2026-12-17 18:12:53.455938+00', '2026-12-17 18:12:53.455938+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (38, '120201', 'Tanah dan Bangunan', 'asset', true, '2026-12-17 18:12:53.455938+00', '2026-12-17 18:12:53.455938+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (39, '210201', 'Hutang Pajak', 'liability', true, '2026-12-17 18:12:53.455938+00', '2026-12-17 18:12:53.455938+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (40, '210301', 'Hutang Bank', 'liability', true, '2026-12-17 18:12:53.455938+00', '2026-12-17 18:12:53.455938+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (41, '3100.01', 'Laba Ditahan', 'equity', true, '2026-12-17 18:12:53.455938+00', '2026-12-17 18:12:53.455938+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (42, '4100.01', 'Pendapatan Bunga Bank', 'revenue', true, '2026-12-17 18:12:53.455938+00', '2026-12-17 18:12:53.455938+00', NULL, 'credit', true, false);
INSERT INTO public.accounts VALUES (43, '5000.06', 'Beban Perawatan Inventaris', 'expense', true, '2026-12-17 18:12:53.455938+00', '2026-12-17 18:12:53.455938+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (44, '110701', 'PPN Masukan', 'asset', true, '2026-12-17 18:12:58.787328+00', '2026-12-17 18:12:58.787328+00', NULL, 'debit', true, false);
INSERT INTO public.accounts VALUES (1, '1010', 'Kas Utama', 'asset', false, '2026-12-17 18:12:06.79506+00', '2026-12-17 18:13:27.868015+00', NULL, 'debit', false, false);
INSERT INTO public.accounts VALUES (2, '1020', 'Kas Kecil', 'asset', false, '2026-12-17 18:12:06.79506+00', '2026-12-17 18:13:27.868015+00', NULL, 'debit', false, false);
INSERT INTO public.accounts VALUES (3, '1100', 'Bank BCA', 'asset', false, '2026-12-17 18:12:06.79506+00', '2026-12-17 18:13:27.868015+00', NULL, 'debit', false, false);
INSERT INTO public.accounts VALUES (4, '1110', 'Bank Mandiri', 'asset', false, '2026-12-17 18:12:06.79506+00', '2026-12-17 18:13:27.868015+00', NULL, 'debit', false, false);


--
-- Data for Name: activity_logs; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: buyer_addresses; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: employees; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: customers; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.customers VALUES (1, 'CUS-000', 'Pelanggan Umum', NULL, NULL, NULL, NULL, NULL, NULL, 0.00, 0, 'retail', NULL, true, NULL, '2026-12-17 18:13:38.115949+00', '2026-12-17 18:13:38.115949+00', NULL, false, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);


--
-- Data for Name: warehouses; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: stores; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: journal_entries; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: suppliers; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: advances; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: advance_transactions; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: app_settings; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: attendances; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: brands; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: carts; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: categories; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: units; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: products; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: cart_items; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: cash_accounts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.cash_accounts VALUES (1, 'Kas Utama', 'cash', NULL, NULL, true, NULL, '2026-12-17 18:12:20.362304+00', '2026-12-17 18:12:20.362304+00');
INSERT INTO public.cash_accounts VALUES (2, 'Kas Kecil', 'cash', NULL, NULL, true, NULL, '2026-12-17 18:12:20.362304+00', '2026-12-17 18:12:20.362304+00');
INSERT INTO public.cash_accounts VALUES (3, 'Bank BCA', 'bank', 'BCA', '0000000000', true, NULL, '2026-12-17 18:12:20.362304+00', '2026-12-17 18:12:20.362304+00');
INSERT INTO public.cash_accounts VALUES (4, 'Bank Mandiri', 'bank', 'Mandiri', '0000000001', true, NULL, '2026-12-17 18:12:20.362304+00', '2026-12-17 18:12:20.362304+00');


--
-- Data for Name: cashflows; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: cashier_shifts; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: cashier_drawer_entries; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: cashier_shift_closures; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: sales_orders; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: checkout_receipts; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: delivery_orders; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: delivery_order_items; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: delivery_status_history; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: fleet; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: shipments; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: dispatches; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: document_number_sequences; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: email_verification_codes; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: galon_transactions; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: purchase_orders; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: goods_receipts; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: purchase_order_items; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: goods_receipt_items; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: invoices; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: journal_lines; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: leaves; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: lhpp_groups; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: lhpp_group_history; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: lhpp_group_items; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: membership_tiers; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.membership_tiers VALUES (1, 'bronze', 'Bronze', 'percentage', 2.00, true, '2026-12-17 18:12:54.296539+00', '2026-12-17 18:12:54.296539+00', 0, 0.00);
INSERT INTO public.membership_tiers VALUES (4, 'silver', 'Silver', 'percentage', 3.50, true, '2026-12-17 18:12:54.296539+00', '2026-12-17 18:12:54.296539+00', 5, 10000000.00);
INSERT INTO public.membership_tiers VALUES (2, 'gold', 'Gold', 'percentage', 5.00, true, '2026-12-17 18:12:54.296539+00', '2026-12-17 18:12:54.296539+00', 15, 50000000.00);
INSERT INTO public.membership_tiers VALUES (3, 'platinum', 'Platinum', 'percentage', 8.00, true, '2026-12-17 18:12:54.296539+00', '2026-12-17 18:12:54.296539+00', 30, 150000000.00);


--
-- Data for Name: membership_tier_config_history; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: memberships; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: membership_tier_history; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: migrations; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: password_reset_tokens; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: payment_vouchers; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: payment_voucher_lines; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: warehouse_deposits; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: payments; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: payrolls; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: performances; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: personal_access_tokens; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: product_units; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: product_barcodes; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: purchase_requisitions; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: purchase_requisition_items; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: push_subscriptions; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: report_templates; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.report_templates VALUES (4, 'receipt-print', 1, 'Bukti Penerimaan Barang / LPB (Standard A4)', 'Laporan penerimaan barang dari pemasok di gudang', '{"page": {"size": "A4", "margins": {"top": 30, "left": 30, "right": 30, "bottom": 30}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 170, "components": [{"type": "text", "color": "#1E3A8A", "content": "{{company.name}}", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 300, "height": 20}, "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "{{company.address}}", "fontSize": 9, "position": {"x": 0, "y": 22, "width": 300, "height": 14}}, {"type": "text", "color": "#4B5563", "content": "Telp: {{company.phone}}", "fontSize": 9, "position": {"x": 0, "y": 36, "width": 300, "height": 14}}, {"type": "text", "color": "#1E3A8A", "content": "BUKTI PENERIMAAN BARANG", "fontSize": 14, "position": {"x": 315, "y": 0, "width": 220, "height": 22}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "No: {{receipt.number}}", "fontSize": 9, "position": {"x": 315, "y": 26, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "No. PO: {{receipt.po_number}}", "fontSize": 9, "position": {"x": 315, "y": 40, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Tanggal: {{receipt.received_date}}", "fontSize": 9, "position": {"x": 315, "y": 54, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Pemasok:", "fontSize": 9, "position": {"x": 0, "y": 82, "width": 300, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{receipt.supplier_name}}", "fontSize": 9, "position": {"x": 0, "y": 98, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Gudang: {{receipt.warehouse_name}}", "fontSize": 9, "position": {"x": 0, "y": 112, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Diterima oleh: {{receipt.received_by}}", "fontSize": 9, "position": {"x": 0, "y": 126, "width": 300, "height": 14}}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 0, "y": 150, "width": 80, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama Barang", "fontSize": 9, "position": {"x": 80, "y": 150, "width": 200, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Dipesan", "fontSize": 9, "position": {"x": 280, "y": 150, "width": 80, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Diterima", "fontSize": 9, "position": {"x": 360, "y": 150, "width": 80, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "No. Batch", "fontSize": 9, "position": {"x": 440, "y": 150, "width": 95, "height": 18}, "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.product_code}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 80, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.product_name}}", "fontSize": 8, "position": {"x": 80, "y": 2, "width": 200, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.quantity_ordered}}", "fontSize": 8, "position": {"x": 280, "y": 2, "width": 80, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{item.quantity_received}}", "fontSize": 8, "position": {"x": 360, "y": 2, "width": 80, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{item.batch_number}}", "fontSize": 8, "position": {"x": 440, "y": 2, "width": 95, "height": 14}}], "dataBinding": "items", "iteratorName": "item"}, {"type": "footer", "height": 114, "components": [{"type": "text", "color": "#4B5563", "content": "Catatan: {{meta.notes}}", "fontSize": 8, "position": {"x": 0, "y": 8, "width": 535, "height": 28}}, {"type": "text", "color": "#1F2937", "content": "Diterima oleh", "fontSize": 9, "position": {"x": 0, "y": 44, "width": 267, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{meta.received_by}}", "fontSize": 9, "position": {"x": 0, "y": 94, "width": 267, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Diperiksa oleh", "fontSize": 9, "position": {"x": 267, "y": 44, "width": 267, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "(______________________)", "fontSize": 9, "position": {"x": 267, "y": 94, "width": 267, "height": 14}, "textAlign": "center", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"meta": {"notes": "Dua kardus rusak dikembalikan ke pemasok.", "received_by": "Petugas Gudang Contoh"}, "items": [{"batch_number": "BATCH-0001", "product_code": "BRG-010", "product_name": "Kardus Kemasan Sedang", "quantity_ordered": 100, "quantity_received": 98}, {"batch_number": "BATCH-0002", "product_code": "BRG-011", "product_name": "Tutup Galon", "quantity_ordered": 500, "quantity_received": 500}], "company": {"name": "PT Contoh Niaga Sentosa", "phone": "(021) 555-0100", "address": "Jl. Contoh Raya No. 1, Kota Contoh 10000"}, "receipt": {"id": 1, "number": "GR-202601-0001", "po_number": "PO-202601-0001", "received_by": "Petugas Gudang Contoh", "received_date": "17/01/2026", "supplier_name": "CV Pemasok Contoh", "warehouse_name": "Gudang Utama Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:12:35.202496+00', '2026-12-17 18:12:35.202496+00');
INSERT INTO public.report_templates VALUES (17, 'b2b-order', 1, 'Konfirmasi Pesanan B2B / Sales Order (A4 Portrait)', 'Konfirmasi pesanan pembeli B2B', '{"page": {"size": "A4", "margins": {"top": 30, "left": 30, "right": 30, "bottom": 30}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 120, "components": [{"type": "text", "color": "#1E3A8A", "content": "KONFIRMASI PESANAN", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 535, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "No. Pesanan: {{so_number}}", "fontSize": 9, "position": {"x": 0, "y": 30, "width": 260, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Tanggal: {{order_date}}", "fontSize": 9, "position": {"x": 275, "y": 30, "width": 260, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Pelanggan: {{customer_name}}", "fontSize": 9, "position": {"x": 0, "y": 46, "width": 260, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Status: {{status}}", "fontSize": 9, "position": {"x": 275, "y": 46, "width": 260, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Alamat Kirim: {{shipping_address}}", "fontSize": 9, "position": {"x": 0, "y": 62, "width": 535, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Gudang: {{warehouse_name}}", "fontSize": 9, "position": {"x": 0, "y": 78, "width": 535, "height": 14}}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 0, "y": 100, "width": 80, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama Produk", "fontSize": 9, "position": {"x": 80, "y": 100, "width": 215, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Qty", "fontSize": 9, "position": {"x": 295, "y": 100, "width": 60, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Harga", "fontSize": 9, "position": {"x": 355, "y": 100, "width": 85, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Subtotal", "fontSize": 9, "position": {"x": 440, "y": 100, "width": 95, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.product_code}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 80, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.product_name}}", "fontSize": 8, "position": {"x": 80, "y": 2, "width": 215, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.quantity}}", "fontSize": 8, "position": {"x": 295, "y": 2, "width": 60, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.unit_price, \"IDR\")}}", "fontSize": 8, "position": {"x": 355, "y": 2, "width": 85, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.subtotal, \"IDR\")}}", "fontSize": 8, "position": {"x": 440, "y": 2, "width": 95, "height": 14}, "textAlign": "right"}], "dataBinding": "items", "iteratorName": "item"}, {"type": "footer", "height": 108, "components": [{"type": "text", "color": "#1F2937", "content": "Subtotal", "fontSize": 9, "position": {"x": 315, "y": 8, "width": 120, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(subtotal, \"IDR\")}}", "fontSize": 9, "position": {"x": 435, "y": 8, "width": 100, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Diskon", "fontSize": 9, "position": {"x": 315, "y": 24, "width": 120, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(discount_amount, \"IDR\")}}", "fontSize": 9, "position": {"x": 435, "y": 24, "width": 100, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Ongkos Kirim", "fontSize": 9, "position": {"x": 315, "y": 40, "width": 120, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(shipping_cost, \"IDR\")}}", "fontSize": 9, "position": {"x": 435, "y": 40, "width": 100, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "PPN", "fontSize": 9, "position": {"x": 315, "y": 56, "width": 120, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(tax_amount, \"IDR\")}}", "fontSize": 9, "position": {"x": 435, "y": 56, "width": 100, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Total", "fontSize": 9, "position": {"x": 315, "y": 72, "width": 120, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total_amount, \"IDR\")}}", "fontSize": 9, "position": {"x": 435, "y": 72, "width": 100, "height": 14}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Catatan: {{notes}}", "fontSize": 8, "position": {"x": 0, "y": 8, "width": 300, "height": 28}}, {"type": "text", "color": "#4B5563", "content": "Dicetak: {{printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 92, "width": 300, "height": 12}}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"items": [{"quantity": 10, "subtotal": 200000, "unit_price": 20000, "product_code": "BRG-001", "product_name": "Air Mineral Galon 19L"}, {"quantity": 5, "subtotal": 225000, "unit_price": 45000, "product_code": "BRG-002", "product_name": "Air Mineral Botol 600ml"}], "notes": "Mohon dikirim sebelum pukul 12.00.", "status": "confirmed", "subtotal": 425000, "so_number": "SO-202601-0001", "order_date": "14/01/2026", "printed_at": "14/01/2026 10:05", "tax_amount": 46750, "total_amount": 486750, "customer_name": "Toko Contoh Makmur", "shipping_cost": 15000, "warehouse_name": "Gudang Utama Contoh", "discount_amount": 0, "shipping_address": "Jl. Pasar Contoh No. 12, Kota Contoh"}', 'active', true, NULL, NULL, '2026-12-17 18:12:42.14175+00', '2026-12-17 18:12:42.14175+00');
INSERT INTO public.report_templates VALUES (12, 'cashflow-statement', 1, 'Laporan Arus Kas / Cash Flow (A4 Portrait)', 'Arus kas operasi, investasi dan pendanaan', '{"page": {"size": "A4", "margins": {"top": 30, "left": 30, "right": 30, "bottom": 30}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN ARUS KAS", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 535, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Periode: {{filters.period}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 535, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 535, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Kelompok", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 120, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 120, "y": 58, "width": 80, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Uraian", "fontSize": 9, "position": {"x": 200, "y": 58, "width": 195, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Jumlah", "fontSize": 9, "position": {"x": 395, "y": 58, "width": 140, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.section}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 120, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.kode}}", "fontSize": 8, "position": {"x": 120, "y": 2, "width": 80, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.uraian}}", "fontSize": 8, "position": {"x": 200, "y": 2, "width": 195, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.total_amount, \"IDR\")}}", "fontSize": 8, "position": {"x": 395, "y": 2, "width": 140, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 64, "components": [{"type": "text", "color": "#1F2937", "content": "Kas Awal Periode", "fontSize": 9, "position": {"x": 255, "y": 8, "width": 140, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.beginning_cash, \"IDR\")}}", "fontSize": 9, "position": {"x": 395, "y": 8, "width": 140, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Arus Kas Bersih", "fontSize": 9, "position": {"x": 255, "y": 24, "width": 140, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.net_cash_flow, \"IDR\")}}", "fontSize": 9, "position": {"x": 395, "y": 24, "width": 140, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Kas Akhir Periode", "fontSize": 9, "position": {"x": 255, "y": 40, "width": 140, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.ending_cash, \"IDR\")}}", "fontSize": 9, "position": {"x": 395, "y": 40, "width": 140, "height": 14}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"kode": "OP-01", "uraian": "Penerimaan dari pelanggan", "section": "Operasi", "total_amount": 45000000}, {"kode": "OP-02", "uraian": "Pembayaran kepada pemasok", "section": "Operasi", "total_amount": -30000000}, {"kode": "IN-01", "uraian": "Pembelian peralatan", "section": "Investasi", "total_amount": -5000000}], "total": {"ending_cash": 20000000, "net_cash_flow": 10000000, "beginning_cash": 10000000}, "filters": {"period": "2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:12:38.574977+00', '2026-12-17 18:12:38.574977+00');
INSERT INTO public.report_templates VALUES (18, 'transaction-list', 1, 'Daftar Transaksi Kasir POS (A4 Landscape)', 'Daftar transaksi kasir dengan total item dan nilai', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "landscape"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "DAFTAR TRANSAKSI KASIR POS", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 792, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Konteks: {{filters.context}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 792, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Nomor", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 100, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Tanggal", "fontSize": 9, "position": {"x": 100, "y": 58, "width": 90, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Pelanggan", "fontSize": 9, "position": {"x": 190, "y": 58, "width": 150, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Kasir", "fontSize": 9, "position": {"x": 340, "y": 58, "width": 110, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Jml Item", "fontSize": 9, "position": {"x": 450, "y": 58, "width": 60, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Pembayaran", "fontSize": 9, "position": {"x": 510, "y": 58, "width": 90, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Status", "fontSize": 9, "position": {"x": 600, "y": 58, "width": 72, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Total", "fontSize": 9, "position": {"x": 672, "y": 58, "width": 120, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.number}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 100, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.date}}", "fontSize": 8, "position": {"x": 100, "y": 2, "width": 90, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.customer_name}}", "fontSize": 8, "position": {"x": 190, "y": 2, "width": 150, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.cashier_name}}", "fontSize": 8, "position": {"x": 340, "y": 2, "width": 110, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.item_qty}}", "fontSize": 8, "position": {"x": 450, "y": 2, "width": 60, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{item.payment}}", "fontSize": 8, "position": {"x": 510, "y": 2, "width": 90, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{item.status}}", "fontSize": 8, "position": {"x": 600, "y": 2, "width": 72, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.total, \"IDR\")}}", "fontSize": 8, "position": {"x": 672, "y": 2, "width": 120, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 450, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{total.item_qty}}", "fontSize": 9, "position": {"x": 450, "y": 6, "width": 60, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.total, \"IDR\")}}", "fontSize": 9, "position": {"x": 672, "y": 6, "width": 120, "height": 16}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"date": "15/01/2026 09:12", "total": 75000, "number": "TRX-20260115-0001", "status": "completed", "payment": "Tunai", "item_qty": 3, "cashier_name": "Kasir Contoh", "customer_name": "Pelanggan Umum"}, {"date": "15/01/2026 09:40", "total": 125000, "number": "TRX-20260115-0002", "status": "completed", "payment": "QRIS", "item_qty": 5, "cashier_name": "Kasir Contoh", "customer_name": "Toko Contoh Makmur"}], "count": 2, "total": {"total": 200000, "item_qty": 8}, "filters": {"context": "Semua transaksi Januari 2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:12:42.14175+00', '2026-12-17 18:12:42.14175+00');
INSERT INTO public.report_templates VALUES (19, 'shift-list', 1, 'Daftar Rekapitulasi Shift Kasir (A4 Landscape)', 'Daftar shift kasir dengan modal, kas masuk dan kas keluar', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "landscape"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "DAFTAR REKAPITULASI SHIFT KASIR", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 792, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Pencarian: {{filters.search}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 792, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Shift", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 110, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Kasir", "fontSize": 9, "position": {"x": 110, "y": 58, "width": 130, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Status", "fontSize": 9, "position": {"x": 240, "y": 58, "width": 70, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Dibuka", "fontSize": 9, "position": {"x": 310, "y": 58, "width": 110, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Ditutup", "fontSize": 9, "position": {"x": 420, "y": 58, "width": 110, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Modal Awal", "fontSize": 9, "position": {"x": 530, "y": 58, "width": 87, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Kas Masuk", "fontSize": 9, "position": {"x": 617, "y": 58, "width": 87, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Kas Keluar", "fontSize": 9, "position": {"x": 704, "y": 58, "width": 88, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.shift_name}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 110, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.cashier_name}}", "fontSize": 8, "position": {"x": 110, "y": 2, "width": 130, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.status}}", "fontSize": 8, "position": {"x": 240, "y": 2, "width": 70, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{item.opened_at}}", "fontSize": 8, "position": {"x": 310, "y": 2, "width": 110, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.closed_at}}", "fontSize": 8, "position": {"x": 420, "y": 2, "width": 110, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.opening_cash, \"IDR\")}}", "fontSize": 8, "position": {"x": 530, "y": 2, "width": 87, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.cash_in, \"IDR\")}}", "fontSize": 8, "position": {"x": 617, "y": 2, "width": 87, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.cash_out, \"IDR\")}}", "fontSize": 8, "position": {"x": 704, "y": 2, "width": 88, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 530, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.opening_cash, \"IDR\")}}", "fontSize": 9, "position": {"x": 530, "y": 6, "width": 87, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.cash_in, \"IDR\")}}", "fontSize": 9, "position": {"x": 617, "y": 6, "width": 87, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.cash_out, \"IDR\")}}", "fontSize": 9, "position": {"x": 704, "y": 6, "width": 88, "height": 16}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"status": "closed", "cash_in": 100000, "cash_out": 50000, "closed_at": "15/01/2026 15:00", "opened_at": "15/01/2026 07:00", "shift_name": "SHF-20260115-001", "cashier_name": "Kasir Contoh", "opening_cash": 500000}, {"status": "open", "cash_in": 0, "cash_out": 0, "closed_at": "-", "opened_at": "15/01/2026 15:00", "shift_name": "SHF-20260115-002", "cashier_name": "Kasir Contoh Dua", "opening_cash": 500000}], "count": 2, "total": {"cash_in": 100000, "cash_out": 50000, "opening_cash": 1000000}, "filters": {"search": "-", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:12:42.14175+00', '2026-12-17 18:12:42.14175+00');
INSERT INTO public.report_templates VALUES (20, 'lhpp-print', 2, 'Laporan Harian Penagihan Piutang - LHPP (A4 Portrait)', 'Lembar penagihan dengan kolom pelanggan dan alamat tujuan; kolom dibayar diisi tangan', '{"page": {"size": "A4", "margins": {"top": 30, "left": 30, "right": 30, "bottom": 30}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 92, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN HARIAN PENAGIHAN PIUTANG (LHPP)", "fontSize": 14, "position": {"x": 0, "y": 0, "width": 535, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "No: {{lhpp.number}}", "fontSize": 9, "position": {"x": 0, "y": 30, "width": 260, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Tanggal: {{lhpp.date}}", "fontSize": 9, "position": {"x": 275, "y": 30, "width": 260, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Pengemudi: {{driver.name}}", "fontSize": 9, "position": {"x": 0, "y": 46, "width": 260, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Armada: {{fleet.name}} ({{fleet.plate_number}})", "fontSize": 9, "position": {"x": 275, "y": 46, "width": 260, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "No. DO", "fontSize": 9, "position": {"x": 0, "y": 72, "width": 95, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Pelanggan", "fontSize": 9, "position": {"x": 95, "y": 72, "width": 110, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Alamat Tujuan", "fontSize": 9, "position": {"x": 205, "y": 72, "width": 120, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Tagihan", "fontSize": 9, "position": {"x": 325, "y": 72, "width": 70, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Dibayar", "fontSize": 9, "position": {"x": 395, "y": 72, "width": 70, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Sisa", "fontSize": 9, "position": {"x": 465, "y": 72, "width": 70, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.do_number}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 95, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.customer_name}}", "fontSize": 8, "position": {"x": 95, "y": 2, "width": 110, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.shipping_address}}", "fontSize": 8, "position": {"x": 205, "y": 2, "width": 120, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.tagihan, \"IDR\")}}", "fontSize": 8, "position": {"x": 325, "y": 2, "width": 70, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "", "fontSize": 8, "position": {"x": 395, "y": 2, "width": 70, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.sisa, \"IDR\")}}", "fontSize": 8, "position": {"x": 465, "y": 2, "width": 70, "height": 14}, "textAlign": "right"}], "dataBinding": "items", "iteratorName": "item"}, {"type": "footer", "height": 104, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 325, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.tagihan, \"IDR\")}}", "fontSize": 9, "position": {"x": 325, "y": 6, "width": 70, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.sisa, \"IDR\")}}", "fontSize": 9, "position": {"x": 465, "y": 6, "width": 70, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.dibayar, \"IDR\")}}", "fontSize": 9, "position": {"x": 395, "y": 6, "width": 70, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Pengemudi", "fontSize": 9, "position": {"x": 0, "y": 34, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{driver.name}}", "fontSize": 9, "position": {"x": 0, "y": 84, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Kasir Gudang", "fontSize": 9, "position": {"x": 178, "y": 34, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "(______________________)", "fontSize": 9, "position": {"x": 178, "y": 84, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Admin Penagihan", "fontSize": 9, "position": {"x": 356, "y": 34, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "(______________________)", "fontSize": 9, "position": {"x": 356, "y": 84, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"lhpp": {"date": "16/01/2026", "number": "LHPP-20260116-001"}, "fleet": {"name": "Armada Contoh 01", "plate_number": "XX 1234 YY"}, "items": [{"sisa": 440000, "dibayar": 0, "tagihan": 440000, "do_number": "DO-202601-0001", "customer_name": "Toko Contoh Makmur", "shipping_address": "Jl. Pasar Contoh No. 12, Kota Contoh"}, {"sisa": 200000, "dibayar": 0, "tagihan": 200000, "do_number": "DO-202601-0002", "customer_name": "Warung Contoh Jaya", "shipping_address": "Jl. Kebun Contoh No. 3, Kota Contoh"}], "driver": {"name": "Sopir Contoh"}, "totals": {"sisa": 640000, "dibayar": 0, "tagihan": 640000}}', 'active', false, NULL, NULL, '2026-12-17 18:12:46.831815+00', '2026-12-17 18:12:46.831815+00');
INSERT INTO public.report_templates VALUES (21, 'lhpp-print', 3, 'Laporan Harian Penagihan Piutang - LHPP (A4 Portrait)', 'Lembar penagihan dengan kolom dibayar kosong pada baris dan total, diisi tangan', '{"page": {"size": "A4", "margins": {"top": 30, "left": 30, "right": 30, "bottom": 30}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 92, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN HARIAN PENAGIHAN PIUTANG (LHPP)", "fontSize": 14, "position": {"x": 0, "y": 0, "width": 535, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "No: {{lhpp.number}}", "fontSize": 9, "position": {"x": 0, "y": 30, "width": 260, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Tanggal: {{lhpp.date}}", "fontSize": 9, "position": {"x": 275, "y": 30, "width": 260, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Pengemudi: {{driver.name}}", "fontSize": 9, "position": {"x": 0, "y": 46, "width": 260, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Armada: {{fleet.name}} ({{fleet.plate_number}})", "fontSize": 9, "position": {"x": 275, "y": 46, "width": 260, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "No. DO", "fontSize": 9, "position": {"x": 0, "y": 72, "width": 95, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Pelanggan", "fontSize": 9, "position": {"x": 95, "y": 72, "width": 110, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Alamat Tujuan", "fontSize": 9, "position": {"x": 205, "y": 72, "width": 120, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Tagihan", "fontSize": 9, "position": {"x": 325, "y": 72, "width": 70, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Dibayar", "fontSize": 9, "position": {"x": 395, "y": 72, "width": 70, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Sisa", "fontSize": 9, "position": {"x": 465, "y": 72, "width": 70, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.do_number}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 95, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.customer_name}}", "fontSize": 8, "position": {"x": 95, "y": 2, "width": 110, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.shipping_address}}", "fontSize": 8, "position": {"x": 205, "y": 2, "width": 120, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.tagihan, \"IDR\")}}", "fontSize": 8, "position": {"x": 325, "y": 2, "width": 70, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "", "fontSize": 8, "position": {"x": 395, "y": 2, "width": 70, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.sisa, \"IDR\")}}", "fontSize": 8, "position": {"x": 465, "y": 2, "width": 70, "height": 14}, "textAlign": "right"}], "dataBinding": "items", "iteratorName": "item"}, {"type": "footer", "height": 104, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 325, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.tagihan, \"IDR\")}}", "fontSize": 9, "position": {"x": 325, "y": 6, "width": 70, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.sisa, \"IDR\")}}", "fontSize": 9, "position": {"x": 465, "y": 6, "width": 70, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "", "fontSize": 9, "position": {"x": 395, "y": 6, "width": 70, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Pengemudi", "fontSize": 9, "position": {"x": 0, "y": 34, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{driver.name}}", "fontSize": 9, "position": {"x": 0, "y": 84, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Kasir Gudang", "fontSize": 9, "position": {"x": 178, "y": 34, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "(______________________)", "fontSize": 9, "position": {"x": 178, "y": 84, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Admin Penagihan", "fontSize": 9, "position": {"x": 356, "y": 34, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "(______________________)", "fontSize": 9, "position": {"x": 356, "y": 84, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"lhpp": {"date": "16/01/2026", "number": "LHPP-20260116-001"}, "fleet": {"name": "Armada Contoh 01", "plate_number": "XX 1234 YY"}, "items": [{"sisa": 440000, "dibayar": 0, "tagihan": 440000, "do_number": "DO-202601-0001", "customer_name": "Toko Contoh Makmur", "shipping_address": "Jl. Pasar Contoh No. 12, Kota Contoh"}, {"sisa": 200000, "dibayar": 0, "tagihan": 200000, "do_number": "DO-202601-0002", "customer_name": "Warung Contoh Jaya", "shipping_address": "Jl. Kebun Contoh No. 3, Kota Contoh"}], "driver": {"name": "Sopir Contoh"}, "totals": {"sisa": 640000, "dibayar": 0, "tagihan": 640000}}', 'active', true, NULL, NULL, '2026-12-17 18:12:48.684774+00', '2026-12-17 18:12:48.684774+00');
INSERT INTO public.report_templates VALUES (22, 'do-print', 2, 'Surat Jalan / Delivery Order (Standard A4)', 'Surat jalan dengan harga satuan, jumlah per baris dan total nilai barang', '{"page": {"size": "A4", "margins": {"top": 30, "left": 30, "right": 30, "bottom": 30}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 170, "components": [{"type": "text", "color": "#1E3A8A", "content": "{{company.name}}", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 300, "height": 20}, "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "{{company.address}}", "fontSize": 9, "position": {"x": 0, "y": 22, "width": 300, "height": 14}}, {"type": "text", "color": "#4B5563", "content": "Telp: {{company.phone}}", "fontSize": 9, "position": {"x": 0, "y": 36, "width": 300, "height": 14}}, {"type": "text", "color": "#1E3A8A", "content": "SURAT JALAN", "fontSize": 14, "position": {"x": 315, "y": 0, "width": 220, "height": 22}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "No: {{delivery_order.number}}", "fontSize": 9, "position": {"x": 315, "y": 26, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "No. SO: {{delivery_order.so_number}}", "fontSize": 9, "position": {"x": 315, "y": 40, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Tanggal: {{delivery_order.date}}", "fontSize": 9, "position": {"x": 315, "y": 54, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Dikirim kepada:", "fontSize": 9, "position": {"x": 0, "y": 82, "width": 300, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{customer.name}}", "fontSize": 9, "position": {"x": 0, "y": 98, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{customer.shipping_address}}", "fontSize": 9, "position": {"x": 0, "y": 112, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Penerima: {{customer.recipient_name}}", "fontSize": 9, "position": {"x": 0, "y": 126, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Gudang Asal:", "fontSize": 9, "position": {"x": 315, "y": 82, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{warehouse.name}}", "fontSize": 9, "position": {"x": 315, "y": 96, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 0, "y": 150, "width": 65, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama Barang", "fontSize": 9, "position": {"x": 65, "y": 150, "width": 150, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Diminta", "fontSize": 9, "position": {"x": 215, "y": 150, "width": 55, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Satuan", "fontSize": 9, "position": {"x": 270, "y": 150, "width": 50, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Dikirim", "fontSize": 9, "position": {"x": 320, "y": 150, "width": 55, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Harga", "fontSize": 9, "position": {"x": 375, "y": 150, "width": 75, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Jumlah", "fontSize": 9, "position": {"x": 450, "y": 150, "width": 85, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.product_code}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 65, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.product_name}}", "fontSize": 8, "position": {"x": 65, "y": 2, "width": 150, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.quantity_requested}}", "fontSize": 8, "position": {"x": 215, "y": 2, "width": 55, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{item.unit}}", "fontSize": 8, "position": {"x": 270, "y": 2, "width": 50, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{item.quantity_shipped}}", "fontSize": 8, "position": {"x": 320, "y": 2, "width": 55, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.unit_price, \"IDR\")}}", "fontSize": 8, "position": {"x": 375, "y": 2, "width": 75, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.subtotal, \"IDR\")}}", "fontSize": 8, "position": {"x": 450, "y": 2, "width": 85, "height": 14}, "textAlign": "right"}], "dataBinding": "items", "iteratorName": "item"}, {"type": "footer", "height": 106, "components": [{"type": "text", "color": "#4B5563", "content": "Catatan: {{meta.notes}}", "fontSize": 8, "position": {"x": 0, "y": 8, "width": 300, "height": 28}}, {"type": "text", "color": "#1F2937", "content": "Total Nilai Barang", "fontSize": 9, "position": {"x": 315, "y": 8, "width": 120, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.grand_total, \"IDR\")}}", "fontSize": 9, "position": {"x": 435, "y": 8, "width": 100, "height": 14}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Penerima", "fontSize": 9, "position": {"x": 0, "y": 36, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "(______________________)", "fontSize": 9, "position": {"x": 0, "y": 86, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Pengemudi", "fontSize": 9, "position": {"x": 178, "y": 36, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{meta.driver_name}}", "fontSize": 9, "position": {"x": 178, "y": 86, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Petugas Gudang", "fontSize": 9, "position": {"x": 356, "y": 36, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{meta.dispatcher}}", "fontSize": 9, "position": {"x": 356, "y": 86, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"meta": {"notes": "Barang diterima dalam keadaan baik.", "dispatcher": "Petugas Gudang Contoh", "driver_name": "Sopir Contoh"}, "items": [{"unit": "galon", "subtotal": 200000, "unit_price": 20000, "product_code": "BRG-001", "product_name": "Air Mineral Galon 19L", "quantity_shipped": 10, "quantity_requested": 10}, {"unit": "dus", "subtotal": 180000, "unit_price": 45000, "product_code": "BRG-002", "product_name": "Air Mineral Botol 600ml", "quantity_shipped": 4, "quantity_requested": 5}, {"unit": "dus", "subtotal": 60000, "unit_price": 30000, "product_code": "BRG-003", "product_name": "Gelas Plastik 240ml", "quantity_shipped": 2, "quantity_requested": 2}], "totals": {"subtotal": 440000, "grand_total": 440000}, "company": {"name": "PT Contoh Niaga Sentosa", "phone": "(021) 555-0100", "address": "Jl. Contoh Raya No. 1, Kota Contoh 10000"}, "customer": {"name": "Toko Contoh Makmur", "recipient_name": "Penerima Contoh", "shipping_address": "Jl. Pasar Contoh No. 12, Kota Contoh"}, "warehouse": {"name": "Gudang Utama Contoh"}, "delivery_order": {"id": 1, "date": "16/01/2026", "number": "DO-202601-0001", "status": "in_transit", "so_number": "SO-202601-0001"}}', 'active', true, NULL, NULL, '2026-12-17 18:13:02.521297+00', '2026-12-17 18:13:02.521297+00');
INSERT INTO public.report_templates VALUES (23, 'po-print', 2, 'Purchase Order Resmi (Standard A4)', 'Pesanan pembelian resmi dengan tiga tanda tangan', '{"page": {"size": "A4", "margins": {"top": 30, "left": 30, "right": 30, "bottom": 30}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 170, "components": [{"type": "text", "color": "#1E3A8A", "content": "{{company.name}}", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 300, "height": 20}, "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "{{company.address}}", "fontSize": 9, "position": {"x": 0, "y": 22, "width": 300, "height": 14}}, {"type": "text", "color": "#4B5563", "content": "Telp: {{company.phone}}", "fontSize": 9, "position": {"x": 0, "y": 36, "width": 300, "height": 14}}, {"type": "text", "color": "#1E3A8A", "content": "PURCHASE ORDER", "fontSize": 14, "position": {"x": 315, "y": 0, "width": 220, "height": 22}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "No: {{po.number}}", "fontSize": 9, "position": {"x": 315, "y": 26, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Tanggal: {{po.order_date}}", "fontSize": 9, "position": {"x": 315, "y": 40, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Status: {{po.status}}", "fontSize": 9, "position": {"x": 315, "y": 54, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Pemasok:", "fontSize": 9, "position": {"x": 0, "y": 82, "width": 300, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{supplier.name}}", "fontSize": 9, "position": {"x": 0, "y": 98, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{supplier.address}}", "fontSize": 9, "position": {"x": 0, "y": 112, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Telp: {{supplier.phone}}", "fontSize": 9, "position": {"x": 0, "y": 126, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Gudang Tujuan:", "fontSize": 9, "position": {"x": 315, "y": 82, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{warehouse.name}}", "fontSize": 9, "position": {"x": 315, "y": 96, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 0, "y": 150, "width": 70, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama Barang", "fontSize": 9, "position": {"x": 70, "y": 150, "width": 185, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Qty", "fontSize": 9, "position": {"x": 255, "y": 150, "width": 60, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Harga Satuan", "fontSize": 9, "position": {"x": 315, "y": 150, "width": 110, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Subtotal", "fontSize": 9, "position": {"x": 425, "y": 150, "width": 110, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.product_code}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 70, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.product_name}}", "fontSize": 8, "position": {"x": 70, "y": 2, "width": 185, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.quantity}} {{item.unit}}", "fontSize": 8, "position": {"x": 255, "y": 2, "width": 60, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.unit_price, \"IDR\")}}", "fontSize": 8, "position": {"x": 315, "y": 2, "width": 110, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.subtotal, \"IDR\")}}", "fontSize": 8, "position": {"x": 425, "y": 2, "width": 110, "height": 14}, "textAlign": "right"}], "dataBinding": "items", "iteratorName": "item"}, {"type": "footer", "height": 110, "components": [{"type": "text", "color": "#1F2937", "content": "Grand Total", "fontSize": 9, "position": {"x": 315, "y": 8, "width": 120, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.grand_total, \"IDR\")}}", "fontSize": 9, "position": {"x": 435, "y": 8, "width": 100, "height": 14}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Catatan: {{meta.notes}}", "fontSize": 8, "position": {"x": 0, "y": 8, "width": 300, "height": 28}}, {"type": "text", "color": "#1F2937", "content": "Dibuat oleh", "fontSize": 9, "position": {"x": 0, "y": 40, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{meta.created_by}}", "fontSize": 9, "position": {"x": 0, "y": 90, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Disetujui oleh", "fontSize": 9, "position": {"x": 178, "y": 40, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{meta.approved_by}}", "fontSize": 9, "position": {"x": 178, "y": 90, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Pemasok", "fontSize": 9, "position": {"x": 356, "y": 40, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "(______________________)", "fontSize": 9, "position": {"x": 356, "y": 90, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"po": {"id": 1, "number": "PO-202601-0001", "status": "approved", "order_date": "10/01/2026", "expected_date": "17/01/2026"}, "meta": {"notes": "Kirim ke gudang utama pada jam kerja.", "created_by": "Staf Pembelian Contoh", "approved_by": "Manajer Contoh"}, "items": [{"unit": "pcs", "quantity": 100, "subtotal": 250000, "unit_price": 2500, "product_code": "BRG-010", "product_name": "Kardus Kemasan Sedang"}, {"unit": "pcs", "quantity": 500, "subtotal": 150000, "unit_price": 300, "product_code": "BRG-011", "product_name": "Tutup Galon"}], "totals": {"subtotal": 400000, "tax_amount": 44000, "grand_total": 444000, "discount_amount": 0}, "company": {"name": "PT Contoh Niaga Sentosa", "phone": "(021) 555-0100", "address": "Jl. Contoh Raya No. 1, Kota Contoh 10000"}, "supplier": {"name": "CV Pemasok Contoh", "phone": "(021) 555-0200", "address": "Jl. Industri Contoh No. 7, Kota Contoh"}, "warehouse": {"name": "Gudang Utama Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:14:10.844081+00', '2026-12-17 18:14:10.844081+00');
INSERT INTO public.report_templates VALUES (1, 'invoice-print', 1, 'Faktur Penjualan (Standard Quireleaf)', 'Faktur penjualan A4 dengan rincian barang, pajak dan total tagihan', '{"page": {"size": "A4", "margins": {"top": 30, "left": 30, "right": 30, "bottom": 30}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 170, "components": [{"type": "text", "color": "#1E3A8A", "content": "{{company.name}}", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 300, "height": 20}, "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "{{company.address}}", "fontSize": 9, "position": {"x": 0, "y": 22, "width": 300, "height": 14}}, {"type": "text", "color": "#4B5563", "content": "Telp: {{company.phone}}", "fontSize": 9, "position": {"x": 0, "y": 36, "width": 300, "height": 14}}, {"type": "text", "color": "#1E3A8A", "content": "FAKTUR PENJUALAN", "fontSize": 14, "position": {"x": 315, "y": 0, "width": 220, "height": 22}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "No: {{invoice.number}}", "fontSize": 9, "position": {"x": 315, "y": 26, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Tanggal: {{invoice.date}}", "fontSize": 9, "position": {"x": 315, "y": 40, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Jatuh Tempo: {{invoice.due_date}}", "fontSize": 9, "position": {"x": 315, "y": 54, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Kepada Yth:", "fontSize": 9, "position": {"x": 0, "y": 82, "width": 300, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{customer.name}}", "fontSize": 9, "position": {"x": 0, "y": 98, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{customer.address}}", "fontSize": 9, "position": {"x": 0, "y": 112, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Telp: {{customer.phone}}", "fontSize": 9, "position": {"x": 0, "y": 126, "width": 300, "height": 14}}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 0, "y": 150, "width": 70, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama Produk", "fontSize": 9, "position": {"x": 70, "y": 150, "width": 185, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Qty", "fontSize": 9, "position": {"x": 255, "y": 150, "width": 60, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Harga", "fontSize": 9, "position": {"x": 315, "y": 150, "width": 110, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Subtotal", "fontSize": 9, "position": {"x": 425, "y": 150, "width": 110, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.product_code}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 70, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.product_name}}", "fontSize": 8, "position": {"x": 70, "y": 2, "width": 185, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.quantity}} {{item.unit}}", "fontSize": 8, "position": {"x": 255, "y": 2, "width": 60, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.unit_price, \"IDR\")}}", "fontSize": 8, "position": {"x": 315, "y": 2, "width": 110, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.subtotal, \"IDR\")}}", "fontSize": 8, "position": {"x": 425, "y": 2, "width": 110, "height": 14}, "textAlign": "right"}], "dataBinding": "items", "iteratorName": "item"}, {"type": "footer", "height": 80, "components": [{"type": "text", "color": "#1F2937", "content": "Subtotal", "fontSize": 9, "position": {"x": 315, "y": 8, "width": 120, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.subtotal, \"IDR\")}}", "fontSize": 9, "position": {"x": 435, "y": 8, "width": 100, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "PPN", "fontSize": 9, "position": {"x": 315, "y": 24, "width": 120, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.tax_amount, \"IDR\")}}", "fontSize": 9, "position": {"x": 435, "y": 24, "width": 100, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Grand Total", "fontSize": 9, "position": {"x": 315, "y": 40, "width": 120, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.grand_total, \"IDR\")}}", "fontSize": 9, "position": {"x": 435, "y": 40, "width": 100, "height": 14}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Catatan: {{meta.notes}}", "fontSize": 8, "position": {"x": 0, "y": 8, "width": 300, "height": 28}}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{meta.printed_by}}", "fontSize": 8, "position": {"x": 0, "y": 64, "width": 300, "height": 12}}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"meta": {"notes": "Pembayaran melalui transfer ke rekening perusahaan.", "printed_at": "15/01/2026 10:30", "printed_by": "Admin Contoh"}, "items": [{"unit": "galon", "discount": 0, "quantity": 10, "subtotal": 200000, "unit_price": 20000, "product_code": "BRG-001", "product_name": "Air Mineral Galon 19L"}, {"unit": "dus", "discount": 0, "quantity": 5, "subtotal": 225000, "unit_price": 45000, "product_code": "BRG-002", "product_name": "Air Mineral Botol 600ml"}, {"unit": "dus", "discount": 5000, "quantity": 2, "subtotal": 55000, "unit_price": 30000, "product_code": "BRG-003", "product_name": "Gelas Plastik 240ml"}], "totals": {"subtotal": 480000, "tax_amount": 52250, "grand_total": 527250, "paid_amount": 0, "discount_amount": 5000, "remaining_amount": 527250}, "company": {"name": "PT Contoh Niaga Sentosa", "phone": "(021) 555-0100", "address": "Jl. Contoh Raya No. 1, Kota Contoh 10000", "logo_url": ""}, "invoice": {"id": 1, "date": "15/01/2026", "number": "INV-202601-0001", "status": "confirmed", "due_date": "14/02/2026", "so_number": "SO-202601-0001"}, "customer": {"id": 1, "name": "Toko Contoh Makmur", "phone": "0812-0000-0001", "address": "Jl. Pasar Contoh No. 12, Kota Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:12:33.652958+00', '2026-12-17 18:12:33.652958+00');
INSERT INTO public.report_templates VALUES (5, 'sales-by-product', 1, 'Laporan Rincian Penjualan per Produk (A4 Landscape)', 'Penjualan dan retur per produk dalam satu periode', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "landscape"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN RINCIAN PENJUALAN PER PRODUK", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 792, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Periode: {{filters.date_from}} s/d {{filters.date_to}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 792, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 80, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama Produk", "fontSize": 9, "position": {"x": 80, "y": 58, "width": 190, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Kategori", "fontSize": 9, "position": {"x": 270, "y": 58, "width": 100, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Qty", "fontSize": 9, "position": {"x": 370, "y": 58, "width": 60, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Satuan", "fontSize": 9, "position": {"x": 430, "y": 58, "width": 50, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Omset", "fontSize": 9, "position": {"x": 480, "y": 58, "width": 112, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Qty Retur", "fontSize": 9, "position": {"x": 592, "y": 58, "width": 60, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nilai Retur", "fontSize": 9, "position": {"x": 652, "y": 58, "width": 140, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.product_code}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 80, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.product_name}}", "fontSize": 8, "position": {"x": 80, "y": 2, "width": 190, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.category_name}}", "fontSize": 8, "position": {"x": 270, "y": 2, "width": 100, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.qty}}", "fontSize": 8, "position": {"x": 370, "y": 2, "width": 60, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{item.unit}}", "fontSize": 8, "position": {"x": 430, "y": 2, "width": 50, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.omset, \"IDR\")}}", "fontSize": 8, "position": {"x": 480, "y": 2, "width": 112, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{item.retur_qty}}", "fontSize": 8, "position": {"x": 592, "y": 2, "width": 60, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.retur_amount, \"IDR\")}}", "fontSize": 8, "position": {"x": 652, "y": 2, "width": 140, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 370, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{total.qty}}", "fontSize": 9, "position": {"x": 370, "y": 6, "width": 60, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.omset, \"IDR\")}}", "fontSize": 9, "position": {"x": 480, "y": 6, "width": 112, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.retur_amount, \"IDR\")}}", "fontSize": 9, "position": {"x": 652, "y": 6, "width": 140, "height": 16}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"qty": 120, "unit": "galon", "omset": 2400000, "retur_qty": 2, "product_code": "BRG-001", "product_name": "Air Mineral Galon 19L", "retur_amount": 40000, "category_name": "Minuman"}, {"qty": 40, "unit": "dus", "omset": 1800000, "retur_qty": 0, "product_code": "BRG-002", "product_name": "Air Mineral Botol 600ml", "retur_amount": 0, "category_name": "Minuman"}], "total": {"qty": 160, "omset": 4200000, "retur_amount": 40000}, "filters": {"date_to": "31/01/2026", "date_from": "01/01/2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:12:37.514543+00', '2026-12-17 18:12:37.514543+00');
INSERT INTO public.report_templates VALUES (6, 'sales-by-customer', 1, 'Laporan Penjualan per Pelanggan (A4 Landscape)', 'Omset, diskon, HPP dan laba per pelanggan', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "landscape"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN PENJUALAN PER PELANGGAN", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 792, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Periode: {{filters.date_from}} s/d {{filters.date_to}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 792, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Pelanggan", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 212, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Jml Order", "fontSize": 9, "position": {"x": 212, "y": 58, "width": 70, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Qty", "fontSize": 9, "position": {"x": 282, "y": 58, "width": 70, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Omset", "fontSize": 9, "position": {"x": 352, "y": 58, "width": 110, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Diskon", "fontSize": 9, "position": {"x": 462, "y": 58, "width": 110, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "HPP", "fontSize": 9, "position": {"x": 572, "y": 58, "width": 110, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Laba", "fontSize": 9, "position": {"x": 682, "y": 58, "width": 110, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.customer_name}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 212, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.orders}}", "fontSize": 8, "position": {"x": 212, "y": 2, "width": 70, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{item.qty}}", "fontSize": 8, "position": {"x": 282, "y": 2, "width": 70, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.omset, \"IDR\")}}", "fontSize": 8, "position": {"x": 352, "y": 2, "width": 110, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.discount, \"IDR\")}}", "fontSize": 8, "position": {"x": 462, "y": 2, "width": 110, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.hpp, \"IDR\")}}", "fontSize": 8, "position": {"x": 572, "y": 2, "width": 110, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.profit, \"IDR\")}}", "fontSize": 8, "position": {"x": 682, "y": 2, "width": 110, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 212, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{total.orders}}", "fontSize": 9, "position": {"x": 212, "y": 6, "width": 70, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{total.qty}}", "fontSize": 9, "position": {"x": 282, "y": 6, "width": 70, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.omset, \"IDR\")}}", "fontSize": 9, "position": {"x": 352, "y": 6, "width": 110, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.profit, \"IDR\")}}", "fontSize": 9, "position": {"x": 682, "y": 6, "width": 110, "height": 16}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"hpp": 2100000, "qty": 95, "omset": 2850000, "orders": 8, "profit": 700000, "discount": 50000, "customer_name": "Toko Contoh Makmur"}, {"hpp": 680000, "qty": 30, "omset": 900000, "orders": 3, "profit": 220000, "discount": 0, "customer_name": "Warung Contoh Jaya"}], "total": {"qty": 125, "omset": 3750000, "orders": 11, "profit": 920000}, "filters": {"date_to": "31/01/2026", "date_from": "01/01/2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:12:37.514543+00', '2026-12-17 18:12:37.514543+00');
INSERT INTO public.report_templates VALUES (3, 'do-print', 1, 'Surat Jalan / Delivery Order (Standard A4)', 'Surat jalan pengiriman barang ke pelanggan', '{"page": {"size": "A4", "margins": {"top": 30, "left": 30, "right": 30, "bottom": 30}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 170, "components": [{"type": "text", "color": "#1E3A8A", "content": "{{company.name}}", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 300, "height": 20}, "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "{{company.address}}", "fontSize": 9, "position": {"x": 0, "y": 22, "width": 300, "height": 14}}, {"type": "text", "color": "#4B5563", "content": "Telp: {{company.phone}}", "fontSize": 9, "position": {"x": 0, "y": 36, "width": 300, "height": 14}}, {"type": "text", "color": "#1E3A8A", "content": "SURAT JALAN", "fontSize": 14, "position": {"x": 315, "y": 0, "width": 220, "height": 22}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "No: {{delivery_order.number}}", "fontSize": 9, "position": {"x": 315, "y": 26, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "No. SO: {{delivery_order.so_number}}", "fontSize": 9, "position": {"x": 315, "y": 40, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Tanggal: {{delivery_order.date}}", "fontSize": 9, "position": {"x": 315, "y": 54, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Dikirim kepada:", "fontSize": 9, "position": {"x": 0, "y": 82, "width": 300, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{customer.name}}", "fontSize": 9, "position": {"x": 0, "y": 98, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{customer.shipping_address}}", "fontSize": 9, "position": {"x": 0, "y": 112, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Penerima: {{customer.recipient_name}}", "fontSize": 9, "position": {"x": 0, "y": 126, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Gudang Asal:", "fontSize": 9, "position": {"x": 315, "y": 82, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{warehouse.name}}", "fontSize": 9, "position": {"x": 315, "y": 96, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 0, "y": 150, "width": 80, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama Barang", "fontSize": 9, "position": {"x": 80, "y": 150, "width": 215, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Diminta", "fontSize": 9, "position": {"x": 295, "y": 150, "width": 80, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Satuan", "fontSize": 9, "position": {"x": 375, "y": 150, "width": 70, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Dikirim", "fontSize": 9, "position": {"x": 445, "y": 150, "width": 90, "height": 18}, "textAlign": "center", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.product_code}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 80, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.product_name}}", "fontSize": 8, "position": {"x": 80, "y": 2, "width": 215, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.quantity_requested}}", "fontSize": 8, "position": {"x": 295, "y": 2, "width": 80, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{item.unit}}", "fontSize": 8, "position": {"x": 375, "y": 2, "width": 70, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{item.quantity_shipped}}", "fontSize": 8, "position": {"x": 445, "y": 2, "width": 90, "height": 14}, "textAlign": "center"}], "dataBinding": "items", "iteratorName": "item"}, {"type": "footer", "height": 122, "components": [{"type": "text", "color": "#4B5563", "content": "Catatan: {{meta.notes}}", "fontSize": 8, "position": {"x": 0, "y": 8, "width": 300, "height": 28}}, {"type": "text", "color": "#1F2937", "content": "Penerima", "fontSize": 9, "position": {"x": 0, "y": 52, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "(______________________)", "fontSize": 9, "position": {"x": 0, "y": 102, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Pengemudi", "fontSize": 9, "position": {"x": 178, "y": 52, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{meta.driver_name}}", "fontSize": 9, "position": {"x": 178, "y": 102, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Petugas Gudang", "fontSize": 9, "position": {"x": 356, "y": 52, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{meta.dispatcher}}", "fontSize": 9, "position": {"x": 356, "y": 102, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"meta": {"notes": "Barang diterima dalam keadaan baik.", "dispatcher": "Petugas Gudang Contoh", "driver_name": "Sopir Contoh"}, "items": [{"unit": "galon", "subtotal": 200000, "unit_price": 20000, "product_code": "BRG-001", "product_name": "Air Mineral Galon 19L", "quantity_shipped": 10, "quantity_requested": 10}, {"unit": "dus", "subtotal": 180000, "unit_price": 45000, "product_code": "BRG-002", "product_name": "Air Mineral Botol 600ml", "quantity_shipped": 4, "quantity_requested": 5}, {"unit": "dus", "subtotal": 60000, "unit_price": 30000, "product_code": "BRG-003", "product_name": "Gelas Plastik 240ml", "quantity_shipped": 2, "quantity_requested": 2}], "totals": {"subtotal": 440000, "grand_total": 440000}, "company": {"name": "PT Contoh Niaga Sentosa", "phone": "(021) 555-0100", "address": "Jl. Contoh Raya No. 1, Kota Contoh 10000"}, "customer": {"name": "Toko Contoh Makmur", "recipient_name": "Penerima Contoh", "shipping_address": "Jl. Pasar Contoh No. 12, Kota Contoh"}, "warehouse": {"name": "Gudang Utama Contoh"}, "delivery_order": {"id": 1, "date": "16/01/2026", "number": "DO-202601-0001", "status": "in_transit", "so_number": "SO-202601-0001"}}', 'active', false, NULL, NULL, '2026-12-17 18:12:35.202496+00', '2026-12-17 18:12:35.202496+00');
INSERT INTO public.report_templates VALUES (16, 'shift-print', 1, 'Rekap Tutup Kasir / Shift Closing (A4 / 80mm Compatible)', 'Rekap penutupan shift kasir selebar kertas 80 mm', '{"page": {"size": "A4", "margins": {"top": 20, "left": 20, "right": 20, "bottom": 20}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 76, "components": [{"type": "text", "color": "#1E3A8A", "content": "REKAP TUTUP SHIFT KASIR", "fontSize": 12, "position": {"x": 0, "y": 0, "width": 260, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Kasir: {{shift.cashier_name}}", "fontSize": 8, "position": {"x": 0, "y": 22, "width": 260, "height": 12}}, {"type": "text", "color": "#1F2937", "content": "Mesin Kasir: {{shift.register_name}}", "fontSize": 8, "position": {"x": 0, "y": 34, "width": 260, "height": 12}}, {"type": "text", "color": "#1F2937", "content": "Mulai: {{shift.start_time}}", "fontSize": 8, "position": {"x": 0, "y": 46, "width": 260, "height": 12}}, {"type": "text", "color": "#1F2937", "content": "Selesai: {{shift.end_time}}", "fontSize": 8, "position": {"x": 0, "y": 58, "width": 260, "height": 12}}]}, {"type": "detail", "height": 92, "components": [{"type": "text", "color": "#1F2937", "content": "Modal Awal", "fontSize": 8, "position": {"x": 0, "y": 4, "width": 130, "height": 12}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(shift.initial_cash, \"IDR\")}}", "fontSize": 8, "position": {"x": 130, "y": 4, "width": 130, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Penjualan Tunai", "fontSize": 8, "position": {"x": 0, "y": 18, "width": 130, "height": 12}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(shift.cash_sales, \"IDR\")}}", "fontSize": 8, "position": {"x": 130, "y": 18, "width": 130, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Penjualan Non-Tunai", "fontSize": 8, "position": {"x": 0, "y": 32, "width": 130, "height": 12}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(shift.non_cash_sales, \"IDR\")}}", "fontSize": 8, "position": {"x": 130, "y": 32, "width": 130, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Jumlah Transaksi", "fontSize": 8, "position": {"x": 0, "y": 46, "width": 130, "height": 12}}, {"type": "text", "color": "#1F2937", "content": "{{shift.transaction_count}}", "fontSize": 8, "position": {"x": 130, "y": 46, "width": 130, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Kas Aktual", "fontSize": 8, "position": {"x": 0, "y": 60, "width": 130, "height": 12}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(shift.actual_cash, \"IDR\")}}", "fontSize": 8, "position": {"x": 130, "y": 60, "width": 130, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Selisih Kas", "fontSize": 8, "position": {"x": 0, "y": 74, "width": 130, "height": 12}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(shift.cash_difference, \"IDR\")}}", "fontSize": 8, "position": {"x": 130, "y": 74, "width": 130, "height": 12}, "textAlign": "right", "fontWeight": "bold"}], "iteratorName": "item"}, {"type": "footer", "height": 78, "components": [{"type": "text", "color": "#1F2937", "content": "Kasir", "fontSize": 9, "position": {"x": 0, "y": 8, "width": 130, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{shift.cashier_name}}", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 130, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Supervisor", "fontSize": 9, "position": {"x": 130, "y": 8, "width": 130, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "(______________)", "fontSize": 9, "position": {"x": 130, "y": 58, "width": 130, "height": 14}, "textAlign": "center", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"shift": {"end_time": "15/01/2026 15:00", "cash_sales": 1250000, "start_time": "15/01/2026 07:00", "actual_cash": 1745000, "cashier_name": "Kasir Contoh", "initial_cash": 500000, "register_name": "Kasir 1", "non_cash_sales": 800000, "cash_difference": -5000, "transaction_count": 42}}', 'active', true, NULL, NULL, '2026-12-17 18:12:39.974254+00', '2026-12-17 18:12:39.974254+00');
INSERT INTO public.report_templates VALUES (2, 'po-print', 1, 'Purchase Order Resmi (A4 Portrait)', 'Pesanan pembelian resmi kepada pemasok dengan dua tanda tangan', '{"page": {"size": "A4", "margins": {"top": 30, "left": 30, "right": 30, "bottom": 30}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 170, "components": [{"type": "text", "color": "#1E3A8A", "content": "{{company.name}}", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 300, "height": 20}, "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "{{company.address}}", "fontSize": 9, "position": {"x": 0, "y": 22, "width": 300, "height": 14}}, {"type": "text", "color": "#4B5563", "content": "Telp: {{company.phone}}", "fontSize": 9, "position": {"x": 0, "y": 36, "width": 300, "height": 14}}, {"type": "text", "color": "#1E3A8A", "content": "PURCHASE ORDER", "fontSize": 14, "position": {"x": 315, "y": 0, "width": 220, "height": 22}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "No: {{po.number}}", "fontSize": 9, "position": {"x": 315, "y": 26, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Tanggal: {{po.order_date}}", "fontSize": 9, "position": {"x": 315, "y": 40, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Status: {{po.status}}", "fontSize": 9, "position": {"x": 315, "y": 54, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Pemasok:", "fontSize": 9, "position": {"x": 0, "y": 82, "width": 300, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{supplier.name}}", "fontSize": 9, "position": {"x": 0, "y": 98, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{supplier.address}}", "fontSize": 9, "position": {"x": 0, "y": 112, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Telp: {{supplier.phone}}", "fontSize": 9, "position": {"x": 0, "y": 126, "width": 300, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Gudang Tujuan:", "fontSize": 9, "position": {"x": 315, "y": 82, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{warehouse.name}}", "fontSize": 9, "position": {"x": 315, "y": 96, "width": 220, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 0, "y": 150, "width": 70, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama Barang", "fontSize": 9, "position": {"x": 70, "y": 150, "width": 185, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Qty", "fontSize": 9, "position": {"x": 255, "y": 150, "width": 60, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Harga Satuan", "fontSize": 9, "position": {"x": 315, "y": 150, "width": 110, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Subtotal", "fontSize": 9, "position": {"x": 425, "y": 150, "width": 110, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.product_code}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 70, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.product_name}}", "fontSize": 8, "position": {"x": 70, "y": 2, "width": 185, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.quantity}} {{item.unit}}", "fontSize": 8, "position": {"x": 255, "y": 2, "width": 60, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.unit_price, \"IDR\")}}", "fontSize": 8, "position": {"x": 315, "y": 2, "width": 110, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.subtotal, \"IDR\")}}", "fontSize": 8, "position": {"x": 425, "y": 2, "width": 110, "height": 14}, "textAlign": "right"}], "dataBinding": "items", "iteratorName": "item"}, {"type": "footer", "height": 110, "components": [{"type": "text", "color": "#1F2937", "content": "Grand Total", "fontSize": 9, "position": {"x": 315, "y": 8, "width": 120, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.grand_total, \"IDR\")}}", "fontSize": 9, "position": {"x": 435, "y": 8, "width": 100, "height": 14}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Catatan: {{meta.notes}}", "fontSize": 8, "position": {"x": 0, "y": 8, "width": 300, "height": 28}}, {"type": "text", "color": "#1F2937", "content": "Dibuat oleh", "fontSize": 9, "position": {"x": 0, "y": 40, "width": 267, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{meta.created_by}}", "fontSize": 9, "position": {"x": 0, "y": 90, "width": 267, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Disetujui oleh", "fontSize": 9, "position": {"x": 267, "y": 40, "width": 267, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{meta.approved_by}}", "fontSize": 9, "position": {"x": 267, "y": 90, "width": 267, "height": 14}, "textAlign": "center", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"po": {"id": 1, "number": "PO-202601-0001", "status": "approved", "order_date": "10/01/2026", "expected_date": "17/01/2026"}, "meta": {"notes": "Kirim ke gudang utama pada jam kerja.", "created_by": "Staf Pembelian Contoh", "approved_by": "Manajer Contoh"}, "items": [{"unit": "pcs", "quantity": 100, "subtotal": 250000, "unit_price": 2500, "product_code": "BRG-010", "product_name": "Kardus Kemasan Sedang"}, {"unit": "pcs", "quantity": 500, "subtotal": 150000, "unit_price": 300, "product_code": "BRG-011", "product_name": "Tutup Galon"}], "totals": {"subtotal": 400000, "tax_amount": 44000, "grand_total": 444000, "discount_amount": 0}, "company": {"name": "PT Contoh Niaga Sentosa", "phone": "(021) 555-0100", "address": "Jl. Contoh Raya No. 1, Kota Contoh 10000"}, "supplier": {"name": "CV Pemasok Contoh", "phone": "(021) 555-0200", "address": "Jl. Industri Contoh No. 7, Kota Contoh"}, "warehouse": {"name": "Gudang Utama Contoh"}}', 'active', false, NULL, NULL, '2026-12-17 18:12:35.202496+00', '2026-12-17 18:12:35.202496+00');
INSERT INTO public.report_templates VALUES (7, 'stock-summary', 1, 'Laporan Ringkasan Saldo & Nilai Stok (A4 Landscape)', 'Saldo fisik dan nilai persediaan per produk', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "landscape"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN RINGKASAN SALDO & NILAI STOK", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 792, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Posisi per tanggal: {{filters.date}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 792, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 80, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama Produk", "fontSize": 9, "position": {"x": 80, "y": 58, "width": 212, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Kategori", "fontSize": 9, "position": {"x": 292, "y": 58, "width": 110, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Stok", "fontSize": 9, "position": {"x": 402, "y": 58, "width": 70, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Satuan", "fontSize": 9, "position": {"x": 472, "y": 58, "width": 60, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "HPP Satuan", "fontSize": 9, "position": {"x": 532, "y": 58, "width": 120, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nilai Stok", "fontSize": 9, "position": {"x": 652, "y": 58, "width": 140, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.product_code}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 80, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.product_name}}", "fontSize": 8, "position": {"x": 80, "y": 2, "width": 212, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.category_name}}", "fontSize": 8, "position": {"x": 292, "y": 2, "width": 110, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.stock_qty}}", "fontSize": 8, "position": {"x": 402, "y": 2, "width": 70, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{item.unit}}", "fontSize": 8, "position": {"x": 472, "y": 2, "width": 60, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.cost_price, \"IDR\")}}", "fontSize": 8, "position": {"x": 532, "y": 2, "width": 120, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.stock_value, \"IDR\")}}", "fontSize": 8, "position": {"x": 652, "y": 2, "width": 140, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 402, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{total.total_qty}}", "fontSize": 9, "position": {"x": 402, "y": 6, "width": 70, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.total_value, \"IDR\")}}", "fontSize": 9, "position": {"x": 652, "y": 6, "width": 140, "height": 16}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"unit": "galon", "stock_qty": 250, "cost_price": 15000, "stock_value": 3750000, "product_code": "BRG-001", "product_name": "Air Mineral Galon 19L", "category_name": "Minuman"}, {"unit": "dus", "stock_qty": 40, "cost_price": 22000, "stock_value": 880000, "product_code": "BRG-003", "product_name": "Gelas Plastik 240ml", "category_name": "Perlengkapan"}], "total": {"total_qty": 290, "total_value": 4630000}, "filters": {"date": "31/01/2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:12:37.514543+00', '2026-12-17 18:12:37.514543+00');
INSERT INTO public.report_templates VALUES (8, 'receivables-aging', 1, 'Laporan Umur Piutang Usaha / AR Aging (A4 Landscape)', 'Piutang per faktur menurut umur jatuh tempo', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "landscape"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN UMUR PIUTANG USAHA", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 792, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Posisi per tanggal: {{filters.date}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 792, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "No. Faktur", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 90, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Pelanggan", "fontSize": 9, "position": {"x": 90, "y": 58, "width": 142, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Tgl Faktur", "fontSize": 9, "position": {"x": 232, "y": 58, "width": 70, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Jatuh Tempo", "fontSize": 9, "position": {"x": 302, "y": 58, "width": 70, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Lancar", "fontSize": 9, "position": {"x": 372, "y": 58, "width": 84, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "1-30 Hari", "fontSize": 9, "position": {"x": 456, "y": 58, "width": 84, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "31-60 Hari", "fontSize": 9, "position": {"x": 540, "y": 58, "width": 84, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "> 90 Hari", "fontSize": 9, "position": {"x": 624, "y": 58, "width": 84, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Sisa", "fontSize": 9, "position": {"x": 708, "y": 58, "width": 84, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.invoice_number}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 90, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.customer_name}}", "fontSize": 8, "position": {"x": 90, "y": 2, "width": 142, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.invoice_date}}", "fontSize": 8, "position": {"x": 232, "y": 2, "width": 70, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{item.due_date}}", "fontSize": 8, "position": {"x": 302, "y": 2, "width": 70, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.current, \"IDR\")}}", "fontSize": 8, "position": {"x": 372, "y": 2, "width": 84, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.b30, \"IDR\")}}", "fontSize": 8, "position": {"x": 456, "y": 2, "width": 84, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.b60, \"IDR\")}}", "fontSize": 8, "position": {"x": 540, "y": 2, "width": 84, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.over90, \"IDR\")}}", "fontSize": 8, "position": {"x": 624, "y": 2, "width": 84, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.remaining, \"IDR\")}}", "fontSize": 8, "position": {"x": 708, "y": 2, "width": 84, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 372, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.current, \"IDR\")}}", "fontSize": 9, "position": {"x": 372, "y": 6, "width": 84, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.b30, \"IDR\")}}", "fontSize": 9, "position": {"x": 456, "y": 6, "width": 84, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.b60, \"IDR\")}}", "fontSize": 9, "position": {"x": 540, "y": 6, "width": 84, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.over90, \"IDR\")}}", "fontSize": 9, "position": {"x": 624, "y": 6, "width": 84, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.remaining, \"IDR\")}}", "fontSize": 9, "position": {"x": 708, "y": 6, "width": 84, "height": 16}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"b30": 0, "b60": 0, "over90": 0, "current": 1500000, "due_date": "01/02/2026", "remaining": 1500000, "invoice_date": "02/01/2026", "customer_name": "Toko Contoh Makmur", "invoice_number": "INV-202601-0001"}, {"b30": 750000, "b60": 0, "over90": 250000, "current": 0, "due_date": "04/01/2026", "remaining": 1000000, "invoice_date": "05/12/2025", "customer_name": "Warung Contoh Jaya", "invoice_number": "INV-202512-0007"}], "total": {"b30": 750000, "b60": 0, "over90": 250000, "current": 1500000, "remaining": 2500000}, "filters": {"date": "31/01/2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:12:37.514543+00', '2026-12-17 18:12:37.514543+00');
INSERT INTO public.report_templates VALUES (9, 'payables-aging', 1, 'Laporan Umur Utang Dagang / AP Aging (A4 Landscape)', 'Utang per pesanan pembelian menurut umur jatuh tempo', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "landscape"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN UMUR UTANG DAGANG", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 792, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Posisi per tanggal: {{filters.date}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 792, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "No. PO", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 90, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Pemasok", "fontSize": 9, "position": {"x": 90, "y": 58, "width": 142, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Tgl PO", "fontSize": 9, "position": {"x": 232, "y": 58, "width": 70, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Jatuh Tempo", "fontSize": 9, "position": {"x": 302, "y": 58, "width": 70, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Lancar", "fontSize": 9, "position": {"x": 372, "y": 58, "width": 84, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "1-30 Hari", "fontSize": 9, "position": {"x": 456, "y": 58, "width": 84, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "31-60 Hari", "fontSize": 9, "position": {"x": 540, "y": 58, "width": 84, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "> 90 Hari", "fontSize": 9, "position": {"x": 624, "y": 58, "width": 84, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Sisa", "fontSize": 9, "position": {"x": 708, "y": 58, "width": 84, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.po_number}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 90, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.supplier_name}}", "fontSize": 8, "position": {"x": 90, "y": 2, "width": 142, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.order_date}}", "fontSize": 8, "position": {"x": 232, "y": 2, "width": 70, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{item.due_date}}", "fontSize": 8, "position": {"x": 302, "y": 2, "width": 70, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.current, \"IDR\")}}", "fontSize": 8, "position": {"x": 372, "y": 2, "width": 84, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.b30, \"IDR\")}}", "fontSize": 8, "position": {"x": 456, "y": 2, "width": 84, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.b60, \"IDR\")}}", "fontSize": 8, "position": {"x": 540, "y": 2, "width": 84, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.over90, \"IDR\")}}", "fontSize": 8, "position": {"x": 624, "y": 2, "width": 84, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.remaining, \"IDR\")}}", "fontSize": 8, "position": {"x": 708, "y": 2, "width": 84, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 372, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.current, \"IDR\")}}", "fontSize": 9, "position": {"x": 372, "y": 6, "width": 84, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.b30, \"IDR\")}}", "fontSize": 9, "position": {"x": 456, "y": 6, "width": 84, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.b60, \"IDR\")}}", "fontSize": 9, "position": {"x": 540, "y": 6, "width": 84, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.over90, \"IDR\")}}", "fontSize": 9, "position": {"x": 624, "y": 6, "width": 84, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.remaining, \"IDR\")}}", "fontSize": 9, "position": {"x": 708, "y": 6, "width": 84, "height": 16}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"b30": 0, "b60": 0, "over90": 0, "current": 1500000, "due_date": "09/02/2026", "po_number": "PO-202601-0001", "remaining": 1500000, "order_date": "10/01/2026", "supplier_name": "CV Pemasok Contoh"}, {"b30": 750000, "b60": 0, "over90": 250000, "current": 0, "due_date": "03/12/2025", "po_number": "PO-202511-0004", "remaining": 1000000, "order_date": "03/11/2025", "supplier_name": "UD Pemasok Contoh Dua"}], "total": {"b30": 750000, "b60": 0, "over90": 250000, "current": 1500000, "remaining": 2500000}, "filters": {"date": "31/01/2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:12:37.514543+00', '2026-12-17 18:12:37.514543+00');
INSERT INTO public.report_templates VALUES (10, 'profit-loss', 1, 'Laporan Laba Rugi Komprehensif (A4 Portrait)', 'Pendapatan, beban dan laba bersih periode', '{"page": {"size": "A4", "margins": {"top": 30, "left": 30, "right": 30, "bottom": 30}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN LABA RUGI", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 535, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Periode: {{filters.period}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 535, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 535, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Kelompok", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 120, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 120, "y": 58, "width": 80, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama", "fontSize": 9, "position": {"x": 200, "y": 58, "width": 195, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Jumlah", "fontSize": 9, "position": {"x": 395, "y": 58, "width": 140, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.section}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 120, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.code}}", "fontSize": 8, "position": {"x": 120, "y": 2, "width": 80, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.name}}", "fontSize": 8, "position": {"x": 200, "y": 2, "width": 195, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.amount, \"IDR\")}}", "fontSize": 8, "position": {"x": 395, "y": 2, "width": 140, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 96, "components": [{"type": "text", "color": "#1F2937", "content": "Pendapatan", "fontSize": 9, "position": {"x": 255, "y": 8, "width": 140, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.revenue, \"IDR\")}}", "fontSize": 9, "position": {"x": 395, "y": 8, "width": 140, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Harga Pokok Penjualan", "fontSize": 9, "position": {"x": 255, "y": 24, "width": 140, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.cogs, \"IDR\")}}", "fontSize": 9, "position": {"x": 395, "y": 24, "width": 140, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Laba Kotor", "fontSize": 9, "position": {"x": 255, "y": 40, "width": 140, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.gross_profit, \"IDR\")}}", "fontSize": 9, "position": {"x": 395, "y": 40, "width": 140, "height": 14}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Beban Operasional", "fontSize": 9, "position": {"x": 255, "y": 56, "width": 140, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.opex, \"IDR\")}}", "fontSize": 9, "position": {"x": 395, "y": 56, "width": 140, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Laba Bersih", "fontSize": 9, "position": {"x": 255, "y": 72, "width": 140, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.net_profit, \"IDR\")}}", "fontSize": 9, "position": {"x": 395, "y": 72, "width": 140, "height": 14}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"code": "4101", "name": "Penjualan", "amount": 50000000, "section": "Pendapatan"}, {"code": "5101", "name": "Harga Pokok Penjualan", "amount": 35000000, "section": "HPP"}, {"code": "6101", "name": "Beban Gaji", "amount": 8000000, "section": "Beban"}], "total": {"cogs": 35000000, "opex": 8000000, "revenue": 50000000, "net_profit": 7000000, "gross_profit": 15000000}, "filters": {"period": "2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:12:38.574977+00', '2026-12-17 18:12:38.574977+00');
INSERT INTO public.report_templates VALUES (11, 'balance-sheet', 1, 'Laporan Neraca Posisi Keuangan (A4 Portrait)', 'Posisi aset, liabilitas dan ekuitas', '{"page": {"size": "A4", "margins": {"top": 30, "left": 30, "right": 30, "bottom": 30}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN NERACA", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 535, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Periode: {{filters.period}} (posisi {{filters.date}})", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 535, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 535, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Kelompok", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 120, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 120, "y": 58, "width": 80, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama", "fontSize": 9, "position": {"x": 200, "y": 58, "width": 195, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Jumlah", "fontSize": 9, "position": {"x": 395, "y": 58, "width": 140, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.section}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 120, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.code}}", "fontSize": 8, "position": {"x": 120, "y": 2, "width": 80, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.name}}", "fontSize": 8, "position": {"x": 200, "y": 2, "width": 195, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.amount, \"IDR\")}}", "fontSize": 8, "position": {"x": 395, "y": 2, "width": 140, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 48, "components": [{"type": "text", "color": "#1F2937", "content": "Total Aset", "fontSize": 9, "position": {"x": 255, "y": 8, "width": 140, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.assets, \"IDR\")}}", "fontSize": 9, "position": {"x": 395, "y": 8, "width": 140, "height": 14}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Total Liabilitas & Ekuitas", "fontSize": 9, "position": {"x": 255, "y": 24, "width": 140, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.liabilities_equity, \"IDR\")}}", "fontSize": 9, "position": {"x": 395, "y": 24, "width": 140, "height": 14}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"code": "1101", "name": "Kas", "amount": 20000000, "section": "Aset"}, {"code": "1301", "name": "Persediaan", "amount": 30000000, "section": "Aset"}, {"code": "2101", "name": "Utang Usaha", "amount": 10000000, "section": "Liabilitas"}, {"code": "3101", "name": "Modal Disetor", "amount": 40000000, "section": "Ekuitas"}], "total": {"assets": 50000000, "liabilities_equity": 50000000}, "filters": {"date": "31/12/2026", "period": "2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:12:38.574977+00', '2026-12-17 18:12:38.574977+00');
INSERT INTO public.report_templates VALUES (13, 'voucher-print', 1, 'Bukti Pembayaran / Pengeluaran Kas Bank (A4 Portrait)', 'Bukti pengeluaran kas atau bank dengan tiga tanda tangan', '{"page": {"size": "A4", "margins": {"top": 30, "left": 30, "right": 30, "bottom": 30}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 92, "components": [{"type": "text", "color": "#1E3A8A", "content": "BUKTI PEMBAYARAN / PENGELUARAN KAS", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 535, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "No: {{voucher.number}}", "fontSize": 9, "position": {"x": 0, "y": 30, "width": 260, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Tanggal: {{voucher.date}}", "fontSize": 9, "position": {"x": 275, "y": 30, "width": 260, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Akun Kas/Bank: {{voucher.account}}", "fontSize": 9, "position": {"x": 0, "y": 46, "width": 260, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Dibayar kepada: {{voucher.payee}}", "fontSize": 9, "position": {"x": 275, "y": 46, "width": 260, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Keterangan", "fontSize": 9, "position": {"x": 0, "y": 72, "width": 395, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Jumlah", "fontSize": 9, "position": {"x": 395, "y": 72, "width": 140, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.description}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 395, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.amount, \"IDR\")}}", "fontSize": 8, "position": {"x": 395, "y": 2, "width": 140, "height": 14}, "textAlign": "right"}], "dataBinding": "items", "iteratorName": "item"}, {"type": "footer", "height": 110, "components": [{"type": "text", "color": "#1F2937", "content": "Total", "fontSize": 9, "position": {"x": 315, "y": 8, "width": 120, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.amount, \"IDR\")}}", "fontSize": 9, "position": {"x": 435, "y": 8, "width": 100, "height": 14}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Catatan: {{meta.notes}}", "fontSize": 8, "position": {"x": 0, "y": 8, "width": 300, "height": 28}}, {"type": "text", "color": "#1F2937", "content": "Dibuat oleh", "fontSize": 9, "position": {"x": 0, "y": 40, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{meta.created_by}}", "fontSize": 9, "position": {"x": 0, "y": 90, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Disetujui oleh", "fontSize": 9, "position": {"x": 178, "y": 40, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "(______________________)", "fontSize": 9, "position": {"x": 178, "y": 90, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Penerima", "fontSize": 9, "position": {"x": 356, "y": 40, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "(______________________)", "fontSize": 9, "position": {"x": 356, "y": 90, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"meta": {"notes": "Dibayar tunai.", "created_by": "Staf Keuangan Contoh"}, "items": [{"amount": 444000, "description": "Pelunasan PO-202601-0001"}, {"amount": 56000, "description": "Biaya bongkar muat"}], "totals": {"amount": 500000}, "voucher": {"date": "20/01/2026", "payee": "CV Pemasok Contoh", "number": "VPC-202601-0001", "account": "Kas Besar"}}', 'active', true, NULL, NULL, '2026-12-17 18:12:39.974254+00', '2026-12-17 18:12:39.974254+00');
INSERT INTO public.report_templates VALUES (15, 'pos-receipt', 1, 'Struk Kasir POS Ritel (A4 / 80mm Compatible)', 'Struk belanja kasir selebar kertas 80 mm', '{"page": {"size": "A4", "margins": {"top": 20, "left": 20, "right": 20, "bottom": 20}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 80, "components": [{"type": "text", "color": "#1E3A8A", "content": "STRUK BELANJA", "fontSize": 12, "position": {"x": 0, "y": 0, "width": 260, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "No: {{receipt.number}}", "fontSize": 8, "position": {"x": 0, "y": 22, "width": 260, "height": 12}}, {"type": "text", "color": "#1F2937", "content": "Tanggal: {{receipt.date}}", "fontSize": 8, "position": {"x": 0, "y": 34, "width": 260, "height": 12}}, {"type": "text", "color": "#1F2937", "content": "Kasir: {{receipt.cashier}}", "fontSize": 8, "position": {"x": 0, "y": 46, "width": 260, "height": 12}}, {"type": "text", "color": "#1E3A8A", "content": "Barang", "fontSize": 8, "position": {"x": 0, "y": 64, "width": 100, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Qty", "fontSize": 8, "position": {"x": 100, "y": 64, "width": 30, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Harga", "fontSize": 8, "position": {"x": 130, "y": 64, "width": 60, "height": 14}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Subtotal", "fontSize": 8, "position": {"x": 190, "y": 64, "width": 70, "height": 14}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 16, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.name}}", "fontSize": 7, "position": {"x": 0, "y": 2, "width": 100, "height": 12}}, {"type": "text", "color": "#1F2937", "content": "{{item.qty}}", "fontSize": 7, "position": {"x": 100, "y": 2, "width": 30, "height": 12}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.price, \"IDR\")}}", "fontSize": 7, "position": {"x": 130, "y": 2, "width": 60, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.subtotal, \"IDR\")}}", "fontSize": 7, "position": {"x": 190, "y": 2, "width": 70, "height": 12}, "textAlign": "right"}], "dataBinding": "items", "iteratorName": "item"}, {"type": "footer", "height": 86, "components": [{"type": "text", "color": "#1F2937", "content": "Total", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 100, "height": 14}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.total, \"IDR\")}}", "fontSize": 9, "position": {"x": 100, "y": 6, "width": 160, "height": 14}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Bayar", "fontSize": 9, "position": {"x": 0, "y": 22, "width": 100, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.paid, \"IDR\")}}", "fontSize": 9, "position": {"x": 100, "y": 22, "width": 160, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Kembali", "fontSize": 9, "position": {"x": 0, "y": 38, "width": 100, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.change, \"IDR\")}}", "fontSize": 9, "position": {"x": 100, "y": 38, "width": 160, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Metode Bayar: {{receipt.payment_method}}", "fontSize": 8, "position": {"x": 0, "y": 54, "width": 260, "height": 12}}, {"type": "text", "color": "#4B5563", "content": "Terima kasih atas kunjungan Anda", "fontSize": 8, "position": {"x": 0, "y": 70, "width": 260, "height": 12}, "textAlign": "center"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"items": [{"qty": 2, "name": "Air Mineral Galon 19L", "price": 20000, "subtotal": 40000}, {"qty": 1, "name": "Gelas Plastik 240ml", "price": 35000, "subtotal": 35000}], "totals": {"paid": 100000, "total": 75000, "change": 25000}, "receipt": {"date": "15/01/2026 09:12", "number": "TRX-20260115-0001", "cashier": "Kasir Contoh", "payment_method": "Tunai"}}', 'active', true, NULL, NULL, '2026-12-17 18:12:39.974254+00', '2026-12-17 18:12:39.974254+00');
INSERT INTO public.report_templates VALUES (14, 'lhpp-print', 1, 'Laporan Harian Penagihan Piutang - LHPP (A4 Portrait)', 'Lembar penagihan harian per pengemudi', '{"page": {"size": "A4", "margins": {"top": 30, "left": 30, "right": 30, "bottom": 30}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 92, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN HARIAN PENAGIHAN PIUTANG (LHPP)", "fontSize": 14, "position": {"x": 0, "y": 0, "width": 535, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "No: {{lhpp.number}}", "fontSize": 9, "position": {"x": 0, "y": 30, "width": 260, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Tanggal: {{lhpp.date}}", "fontSize": 9, "position": {"x": 275, "y": 30, "width": 260, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "Pengemudi: {{driver.name}}", "fontSize": 9, "position": {"x": 0, "y": 46, "width": 260, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "Armada: {{fleet.name}} ({{fleet.plate_number}})", "fontSize": 9, "position": {"x": 275, "y": 46, "width": 260, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "No. DO", "fontSize": 9, "position": {"x": 0, "y": 72, "width": 105, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Pelanggan", "fontSize": 9, "position": {"x": 105, "y": 72, "width": 160, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Tagihan", "fontSize": 9, "position": {"x": 265, "y": 72, "width": 90, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Dibayar", "fontSize": 9, "position": {"x": 355, "y": 72, "width": 90, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Sisa", "fontSize": 9, "position": {"x": 445, "y": 72, "width": 90, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.do_number}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 105, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.customer_name}}", "fontSize": 8, "position": {"x": 105, "y": 2, "width": 160, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.tagihan, \"IDR\")}}", "fontSize": 8, "position": {"x": 265, "y": 2, "width": 90, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.dibayar, \"IDR\")}}", "fontSize": 8, "position": {"x": 355, "y": 2, "width": 90, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.sisa, \"IDR\")}}", "fontSize": 8, "position": {"x": 445, "y": 2, "width": 90, "height": 14}, "textAlign": "right"}], "dataBinding": "items", "iteratorName": "item"}, {"type": "footer", "height": 104, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 265, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.tagihan, \"IDR\")}}", "fontSize": 9, "position": {"x": 265, "y": 6, "width": 90, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.sisa, \"IDR\")}}", "fontSize": 9, "position": {"x": 445, "y": 6, "width": 90, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(totals.dibayar, \"IDR\")}}", "fontSize": 9, "position": {"x": 355, "y": 6, "width": 90, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Pengemudi", "fontSize": 9, "position": {"x": 0, "y": 34, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{driver.name}}", "fontSize": 9, "position": {"x": 0, "y": 84, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Kasir Gudang", "fontSize": 9, "position": {"x": 178, "y": 34, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "(______________________)", "fontSize": 9, "position": {"x": 178, "y": 84, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "Admin Penagihan", "fontSize": 9, "position": {"x": 356, "y": 34, "width": 178, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "(______________________)", "fontSize": 9, "position": {"x": 356, "y": 84, "width": 178, "height": 14}, "textAlign": "center", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"lhpp": {"date": "16/01/2026", "number": "LHPP-20260116-001"}, "fleet": {"name": "Armada Contoh 01", "plate_number": "XX 1234 YY"}, "items": [{"sisa": 440000, "dibayar": 0, "tagihan": 440000, "do_number": "DO-202601-0001", "customer_name": "Toko Contoh Makmur", "shipping_address": "Jl. Pasar Contoh No. 12, Kota Contoh"}, {"sisa": 200000, "dibayar": 0, "tagihan": 200000, "do_number": "DO-202601-0002", "customer_name": "Warung Contoh Jaya", "shipping_address": "Jl. Kebun Contoh No. 3, Kota Contoh"}], "driver": {"name": "Sopir Contoh"}, "totals": {"sisa": 640000, "dibayar": 0, "tagihan": 640000}}', 'active', false, NULL, NULL, '2026-12-17 18:12:39.974254+00', '2026-12-17 18:12:39.974254+00');
INSERT INTO public.report_templates VALUES (24, 'stock-valuation', 1, 'Laporan Valuasi Persediaan (A4 Landscape)', 'Nilai persediaan per produk dan gudang berdasarkan HPP rata-rata', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "landscape"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN VALUASI PERSEDIAAN", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 792, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Posisi per tanggal: {{filters.date}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 792, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 80, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama Produk", "fontSize": 9, "position": {"x": 80, "y": 58, "width": 200, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Gudang", "fontSize": 9, "position": {"x": 280, "y": 58, "width": 120, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Qty", "fontSize": 9, "position": {"x": 400, "y": 58, "width": 60, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "HPP Rata-rata", "fontSize": 9, "position": {"x": 460, "y": 58, "width": 110, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nilai", "fontSize": 9, "position": {"x": 570, "y": 58, "width": 112, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Harga Jual", "fontSize": 9, "position": {"x": 682, "y": 58, "width": 110, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.product_code}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 80, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.product_name}}", "fontSize": 8, "position": {"x": 80, "y": 2, "width": 200, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.warehouse}}", "fontSize": 8, "position": {"x": 280, "y": 2, "width": 120, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.qty}}", "fontSize": 8, "position": {"x": 400, "y": 2, "width": 60, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.avg_cost, \"IDR\")}}", "fontSize": 8, "position": {"x": 460, "y": 2, "width": 110, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.value, \"IDR\")}}", "fontSize": 8, "position": {"x": 570, "y": 2, "width": 112, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.sell_price, \"IDR\")}}", "fontSize": 8, "position": {"x": 682, "y": 2, "width": 110, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 400, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{total.qty}}", "fontSize": 9, "position": {"x": 400, "y": 6, "width": 60, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.value, \"IDR\")}}", "fontSize": 9, "position": {"x": 570, "y": 6, "width": 112, "height": 16}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"qty": 250, "value": 3750000, "avg_cost": 15000, "warehouse": "Gudang Utama Contoh", "sell_price": 20000, "product_code": "BRG-001", "product_name": "Air Mineral Galon 19L"}, {"qty": 40, "value": 880000, "avg_cost": 22000, "warehouse": "Gudang Utama Contoh", "sell_price": 30000, "product_code": "BRG-003", "product_name": "Gelas Plastik 240ml"}], "total": {"qty": 290, "value": 4630000}, "filters": {"date": "31/01/2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:14:19.099253+00', '2026-12-17 18:14:19.099253+00');
INSERT INTO public.report_templates VALUES (25, 'stock-movements', 1, 'Laporan Mutasi Persediaan (A4 Landscape)', 'Riwayat mutasi stok masuk dan keluar dengan saldo akhir', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "landscape"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN MUTASI PERSEDIAAN", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 792, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Periode: {{filters.date_from}} s/d {{filters.date_to}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 792, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Tanggal", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 80, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nomor", "fontSize": 9, "position": {"x": 80, "y": 58, "width": 110, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Jenis", "fontSize": 9, "position": {"x": 190, "y": 58, "width": 70, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 260, "y": 58, "width": 80, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama Produk", "fontSize": 9, "position": {"x": 340, "y": 58, "width": 190, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Qty", "fontSize": 9, "position": {"x": 530, "y": 58, "width": 60, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Saldo Akhir", "fontSize": 9, "position": {"x": 590, "y": 58, "width": 70, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Referensi", "fontSize": 9, "position": {"x": 660, "y": 58, "width": 132, "height": 18}, "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.date}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 80, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.number}}", "fontSize": 8, "position": {"x": 80, "y": 2, "width": 110, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.type}}", "fontSize": 8, "position": {"x": 190, "y": 2, "width": 70, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{item.product_code}}", "fontSize": 8, "position": {"x": 260, "y": 2, "width": 80, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.product_name}}", "fontSize": 8, "position": {"x": 340, "y": 2, "width": 190, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.qty}}", "fontSize": 8, "position": {"x": 530, "y": 2, "width": 60, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{item.after}}", "fontSize": 8, "position": {"x": 590, "y": 2, "width": 70, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{item.reference}}", "fontSize": 8, "position": {"x": 660, "y": 2, "width": 132, "height": 14}}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 530, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{total.qty}}", "fontSize": 9, "position": {"x": 530, "y": 6, "width": 60, "height": 16}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"qty": 100, "date": "10/01/2026", "type": "in", "after": 260, "number": "SM-20260110-0001", "reference": "GR-202601-0001", "product_code": "BRG-001", "product_name": "Air Mineral Galon 19L"}, {"qty": -10, "date": "16/01/2026", "type": "out", "after": 250, "number": "SM-20260116-0003", "reference": "DO-202601-0001", "product_code": "BRG-001", "product_name": "Air Mineral Galon 19L"}], "total": {"qty": 90}, "filters": {"date_to": "31/01/2026", "date_from": "01/01/2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:14:19.099253+00', '2026-12-17 18:14:19.099253+00');
INSERT INTO public.report_templates VALUES (26, 'stock-card', 1, 'Kartu Stok Persediaan (A4 Landscape)', 'Kartu stok per barang dengan saldo berjalan', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "landscape"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "KARTU STOK PERSEDIAAN", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 792, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "ID Produk: {{filters.product_id}} | Periode: {{filters.date_from}} s/d {{filters.date_to}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 792, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Tanggal", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 90, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nomor", "fontSize": 9, "position": {"x": 90, "y": 58, "width": 130, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Jenis", "fontSize": 9, "position": {"x": 220, "y": 58, "width": 90, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Masuk", "fontSize": 9, "position": {"x": 310, "y": 58, "width": 80, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Keluar", "fontSize": 9, "position": {"x": 390, "y": 58, "width": 80, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Saldo", "fontSize": 9, "position": {"x": 470, "y": 58, "width": 90, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Referensi", "fontSize": 9, "position": {"x": 560, "y": 58, "width": 232, "height": 18}, "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.date}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 90, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.number}}", "fontSize": 8, "position": {"x": 90, "y": 2, "width": 130, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.type}}", "fontSize": 8, "position": {"x": 220, "y": 2, "width": 90, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{item.in}}", "fontSize": 8, "position": {"x": 310, "y": 2, "width": 80, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{item.out}}", "fontSize": 8, "position": {"x": 390, "y": 2, "width": 80, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{item.balance}}", "fontSize": 8, "position": {"x": 470, "y": 2, "width": 90, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{item.reference}}", "fontSize": 8, "position": {"x": 560, "y": 2, "width": 232, "height": 14}}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": []}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"in": 100, "out": 0, "date": "10/01/2026", "type": "in", "number": "SM-20260110-0001", "balance": 260, "reference": "GR-202601-0001"}, {"in": 0, "out": 10, "date": "16/01/2026", "type": "out", "number": "SM-20260116-0003", "balance": 250, "reference": "DO-202601-0001"}], "filters": {"date_to": "31/01/2026", "date_from": "01/01/2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh", "product_id": 1}}', 'active', true, NULL, NULL, '2026-12-17 18:14:19.099253+00', '2026-12-17 18:14:19.099253+00');
INSERT INTO public.report_templates VALUES (27, 'consolidated-report', 1, 'Laporan Konsolidasi Cabang (A4 Landscape)', 'Kinerja order, omset dan sisa piutang per cabang', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "landscape"}, "type": "report", "bands": [{"type": "header", "height": 92, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN KONSOLIDASI CABANG", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 792, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Tahun: {{filters.year}} | Jumlah Cabang: {{filters.total_branches}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Pendapatan: {{formatCurrency(filters.revenue, \"IDR\")}} | Laba Bersih: {{formatCurrency(filters.net_profit, \"IDR\")}}", "fontSize": 9, "position": {"x": 0, "y": 40, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 54, "width": 792, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 0, "y": 72, "width": 80, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama", "fontSize": 9, "position": {"x": 80, "y": 72, "width": 200, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Jml Order", "fontSize": 9, "position": {"x": 280, "y": 72, "width": 90, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nilai Order", "fontSize": 9, "position": {"x": 370, "y": 72, "width": 150, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Sisa Piutang", "fontSize": 9, "position": {"x": 520, "y": 72, "width": 150, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Aktivitas", "fontSize": 9, "position": {"x": 670, "y": 72, "width": 122, "height": 18}, "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.code}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 80, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.name}}", "fontSize": 8, "position": {"x": 80, "y": 2, "width": 200, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.order_count}}", "fontSize": 8, "position": {"x": 280, "y": 2, "width": 90, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.order_value, \"IDR\")}}", "fontSize": 8, "position": {"x": 370, "y": 2, "width": 150, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.outstanding, \"IDR\")}}", "fontSize": 8, "position": {"x": 520, "y": 2, "width": 150, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{item.activity}}", "fontSize": 8, "position": {"x": 670, "y": 2, "width": 122, "height": 14}}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 280, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{total.total_orders}}", "fontSize": 9, "position": {"x": 280, "y": 6, "width": 90, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.order_value, \"IDR\")}}", "fontSize": 9, "position": {"x": 370, "y": 6, "width": 150, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.outstanding, \"IDR\")}}", "fontSize": 9, "position": {"x": 520, "y": 6, "width": 150, "height": 16}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"code": "CBG-01", "name": "Cabang Contoh Utara", "activity": "Aktif", "order_count": 120, "order_value": 60000000, "outstanding": 5000000}, {"code": "CBG-02", "name": "Cabang Contoh Selatan", "activity": "Aktif", "order_count": 70, "order_value": 30000000, "outstanding": 2500000}], "total": {"order_value": 90000000, "outstanding": 7500000, "total_orders": 190}, "filters": {"year": 2026, "revenue": 90000000, "net_profit": 12000000, "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh", "total_branches": 2}}', 'active', true, NULL, NULL, '2026-12-17 18:14:19.099253+00', '2026-12-17 18:14:19.099253+00');
INSERT INTO public.report_templates VALUES (28, 'trial-balance', 1, 'Neraca Saldo / Trial Balance (A4 Landscape)', 'Saldo debit dan kredit per akun', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "landscape"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "NERACA SALDO", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 792, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Periode: {{filters.date_from}} s/d {{filters.date_to}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 792, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Kode Akun", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 100, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama Akun", "fontSize": 9, "position": {"x": 100, "y": 58, "width": 312, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Tipe", "fontSize": 9, "position": {"x": 412, "y": 58, "width": 100, "height": 18}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Debit", "fontSize": 9, "position": {"x": 512, "y": 58, "width": 140, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Kredit", "fontSize": 9, "position": {"x": 652, "y": 58, "width": 140, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.account_code}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 100, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.account_name}}", "fontSize": 8, "position": {"x": 100, "y": 2, "width": 312, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.account_type}}", "fontSize": 8, "position": {"x": 412, "y": 2, "width": 100, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.debit, \"IDR\")}}", "fontSize": 8, "position": {"x": 512, "y": 2, "width": 140, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.credit, \"IDR\")}}", "fontSize": 8, "position": {"x": 652, "y": 2, "width": 140, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 512, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.debit, \"IDR\")}}", "fontSize": 9, "position": {"x": 512, "y": 6, "width": 140, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.credit, \"IDR\")}}", "fontSize": 9, "position": {"x": 652, "y": 6, "width": 140, "height": 16}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"debit": 20000000, "credit": 0, "account_code": "1101", "account_name": "Kas", "account_type": "asset"}, {"debit": 0, "credit": 20000000, "account_code": "4101", "account_name": "Penjualan", "account_type": "revenue"}], "total": {"debit": 20000000, "credit": 20000000}, "filters": {"date_to": "31/01/2026", "date_from": "01/01/2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:14:19.099253+00', '2026-12-17 18:14:19.099253+00');
INSERT INTO public.report_templates VALUES (29, 'purchases-by-supplier', 1, 'Laporan Pembelian per Pemasok (A4 Landscape)', 'Pembelian, pembayaran dan sisa utang per pemasok', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "landscape"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN PEMBELIAN PER PEMASOK", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 792, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Periode: {{filters.date_from}} s/d {{filters.date_to}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 792, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Pemasok", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 242, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Jml Order", "fontSize": 9, "position": {"x": 242, "y": 58, "width": 80, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Qty", "fontSize": 9, "position": {"x": 322, "y": 58, "width": 80, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Total", "fontSize": 9, "position": {"x": 402, "y": 58, "width": 130, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Dibayar", "fontSize": 9, "position": {"x": 532, "y": 58, "width": 130, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Sisa", "fontSize": 9, "position": {"x": 662, "y": 58, "width": 130, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.supplier_name}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 242, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.orders}}", "fontSize": 8, "position": {"x": 242, "y": 2, "width": 80, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatNumber(item.qty)}}", "fontSize": 8, "position": {"x": 322, "y": 2, "width": 80, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.total, \"IDR\")}}", "fontSize": 8, "position": {"x": 402, "y": 2, "width": 130, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.paid, \"IDR\")}}", "fontSize": 8, "position": {"x": 532, "y": 2, "width": 130, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.remaining, \"IDR\")}}", "fontSize": 8, "position": {"x": 662, "y": 2, "width": 130, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 242, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{total.orders}}", "fontSize": 9, "position": {"x": 242, "y": 6, "width": 80, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatNumber(total.qty)}}", "fontSize": 9, "position": {"x": 322, "y": 6, "width": 80, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.total, \"IDR\")}}", "fontSize": 9, "position": {"x": 402, "y": 6, "width": 130, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.paid, \"IDR\")}}", "fontSize": 9, "position": {"x": 532, "y": 6, "width": 130, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.remaining, \"IDR\")}}", "fontSize": 9, "position": {"x": 662, "y": 6, "width": 130, "height": 16}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"qty": 1200, "paid": 3000000, "total": 4800000, "orders": 4, "remaining": 1800000, "supplier_name": "CV Pemasok Contoh"}, {"qty": 300, "paid": 900000, "total": 900000, "orders": 1, "remaining": 0, "supplier_name": "UD Pemasok Contoh Dua"}], "total": {"qty": 1500, "paid": 3900000, "total": 5700000, "orders": 5, "remaining": 1800000}, "filters": {"date_to": "31/01/2026", "date_from": "01/01/2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:14:21.001049+00', '2026-12-17 18:14:21.001049+00');
INSERT INTO public.report_templates VALUES (30, 'purchases-by-product', 1, 'Laporan Pembelian per Barang (A4 Landscape)', 'Kuantitas dipesan, diterima dan nilai pembelian per barang', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "landscape"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "LAPORAN PEMBELIAN PER BARANG", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 792, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Periode: {{filters.date_from}} s/d {{filters.date_to}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 792, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 792, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Kode", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 100, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nama Produk", "fontSize": 9, "position": {"x": 100, "y": 58, "width": 292, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Qty", "fontSize": 9, "position": {"x": 392, "y": 58, "width": 100, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Diterima", "fontSize": 9, "position": {"x": 492, "y": 58, "width": 100, "height": 18}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Total", "fontSize": 9, "position": {"x": 592, "y": 58, "width": 200, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.product_code}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 100, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.product_name}}", "fontSize": 8, "position": {"x": 100, "y": 2, "width": 292, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatNumber(item.qty)}}", "fontSize": 8, "position": {"x": 392, "y": 2, "width": 100, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatNumber(item.received)}}", "fontSize": 8, "position": {"x": 492, "y": 2, "width": 100, "height": 14}, "textAlign": "right"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.total, \"IDR\")}}", "fontSize": 8, "position": {"x": 592, "y": 2, "width": 200, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 392, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatNumber(total.qty)}}", "fontSize": 9, "position": {"x": 392, "y": 6, "width": 100, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatNumber(total.received)}}", "fontSize": 9, "position": {"x": 492, "y": 6, "width": 100, "height": 16}, "textAlign": "right", "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.total, \"IDR\")}}", "fontSize": 9, "position": {"x": 592, "y": 6, "width": 200, "height": 16}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"qty": 1000, "total": 2500000, "received": 980, "product_code": "BRG-010", "product_name": "Kardus Kemasan Sedang"}, {"qty": 500, "total": 150000, "received": 500, "product_code": "BRG-011", "product_name": "Tutup Galon"}], "total": {"qty": 1500, "total": 2650000, "received": 1480}, "filters": {"date_to": "31/01/2026", "date_from": "01/01/2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:14:21.001049+00', '2026-12-17 18:14:21.001049+00');
INSERT INTO public.report_templates VALUES (31, 'sales-summary', 1, 'Ringkasan Laporan Penjualan (A4 Portrait)', 'Ringkasan penjualan per kelompok dalam satu periode', '{"page": {"size": "A4", "margins": {"top": 25, "left": 25, "right": 25, "bottom": 25}, "orientation": "portrait"}, "type": "report", "bands": [{"type": "header", "height": 78, "components": [{"type": "text", "color": "#1E3A8A", "content": "RINGKASAN LAPORAN PENJUALAN", "fontSize": 16, "position": {"x": 0, "y": 0, "width": 545, "height": 22}, "textAlign": "center", "fontWeight": "bold"}, {"type": "text", "color": "#4B5563", "content": "Periode: {{filters.period}}", "fontSize": 9, "position": {"x": 0, "y": 26, "width": 545, "height": 14}, "textAlign": "center"}, {"type": "text", "color": "#4B5563", "content": "Dicetak oleh: {{filters.printed_by}} pada {{filters.printed_at}}", "fontSize": 8, "position": {"x": 0, "y": 40, "width": 545, "height": 12}, "textAlign": "right"}, {"type": "text", "color": "#1E3A8A", "content": "Kelompok", "fontSize": 9, "position": {"x": 0, "y": 58, "width": 150, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Uraian", "fontSize": 9, "position": {"x": 150, "y": 58, "width": 245, "height": 18}, "fontWeight": "bold"}, {"type": "text", "color": "#1E3A8A", "content": "Nilai", "fontSize": 9, "position": {"x": 395, "y": 58, "width": 150, "height": 18}, "textAlign": "right", "fontWeight": "bold"}]}, {"type": "detail", "height": 18, "components": [{"type": "text", "color": "#1F2937", "content": "{{item.section}}", "fontSize": 8, "position": {"x": 0, "y": 2, "width": 150, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{item.label}}", "fontSize": 8, "position": {"x": 150, "y": 2, "width": 245, "height": 14}}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(item.value_total, \"IDR\")}}", "fontSize": 8, "position": {"x": 395, "y": 2, "width": 150, "height": 14}, "textAlign": "right"}], "dataBinding": "rows", "iteratorName": "item"}, {"type": "footer", "height": 30, "components": [{"type": "text", "color": "#1F2937", "content": "TOTAL", "fontSize": 9, "position": {"x": 0, "y": 6, "width": 395, "height": 16}, "fontWeight": "bold"}, {"type": "text", "color": "#1F2937", "content": "{{formatCurrency(total.total_revenue, \"IDR\")}}", "fontSize": 9, "position": {"x": 395, "y": 6, "width": 150, "height": 16}, "textAlign": "right", "fontWeight": "bold"}]}], "locale": "id-ID", "version": "1.0", "dataSource": {"type": "json"}}', '{"rows": [{"label": "Penjualan kasir", "section": "Penjualan", "value_total": 12000000}, {"label": "Penjualan grosir", "section": "Penjualan", "value_total": 30000000}, {"label": "Retur penjualan", "section": "Retur", "value_total": -500000}], "total": {"total_revenue": 41500000}, "filters": {"period": "Januari 2026", "printed_at": "31/01/2026 17:00", "printed_by": "Admin Contoh"}}', 'active', true, NULL, NULL, '2026-12-17 18:14:21.509501+00', '2026-12-17 18:14:21.509501+00');


--
-- Data for Name: role_permissions; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.role_permissions VALUES ('admin', 'accounting.periods.reopen', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('admin', 'dashboard.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('admin', 'dashboard.widgets.manage', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('admin', 'sales.lhpp.merge', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('admin', 'sales.lhpp.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('owner', 'accounting.periods.reopen', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('owner', 'dashboard.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('owner', 'dashboard.widgets.manage', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('owner', 'sales.lhpp.merge', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('owner', 'sales.lhpp.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('gm', 'accounting.journals.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('gm', 'accounting.journals.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('gm', 'accounting.journals.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('gm', 'dashboard.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('gm', 'dashboard.widgets.manage', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('gm', 'inventory.cost.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('gm', 'masterdata.memberships.read', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('gm', 'masterdata.memberships.tiers.manage', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('gm', 'sales.lhpp.merge', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('gm', 'sales.lhpp.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('bm', 'accounting.journals.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('bm', 'accounting.journals.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('bm', 'accounting.journals.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('bm', 'dashboard.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('bm', 'dashboard.widgets.manage', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('bm', 'inventory.cost.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('bm', 'sales.lhpp.merge', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('bm', 'sales.lhpp.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('spv', 'accounting.journals.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('spv', 'accounting.journals.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('spv', 'accounting.journals.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('spv', 'dashboard.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('spv', 'inventory.cost.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('spv', 'sales.lhpp.merge', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('spv', 'sales.lhpp.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'accounting.journals.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'accounting.journals.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'accounting.journals.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'cart.add', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'cart.checkout', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'cashier.shifts.close', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'cashier.shifts.drawer', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'cashier.shifts.open', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'cashier.shifts.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'dashboard.pos.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'dashboard.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'galon.transactions.cancel', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'galon.transactions.complete', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'galon.transactions.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'galon.transactions.return', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'galon.transactions.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'inventory.cost.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'inventory.movements.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'inventory.opnames.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'inventory.opnames.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'inventory.stock.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'inventory.transfers.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'inventory.transfers.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'inventory.warehouses.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'masterdata.brands.read', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'masterdata.categories.read', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'masterdata.customers.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'masterdata.customers.read', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'masterdata.customers.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'masterdata.memberships.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'masterdata.memberships.lookup', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'masterdata.memberships.manage', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'masterdata.memberships.read', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'masterdata.memberships.tiers.manage', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'masterdata.products.read', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'masterdata.units.read', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'sales.pos.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'sales.reports.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'sales.returns.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'sales.returns.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'sales.sales-orders.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'sales.sales-vouchers.validate', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'system.settings.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'system.stores.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'system.stores.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'cart.add', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'cart.checkout', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'cashier.shifts.close', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'cashier.shifts.drawer', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'cashier.shifts.open', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'cashier.shifts.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'dashboard.pos.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'dashboard.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'finance.cashflows.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'finance.cashflows.delete', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'finance.cashflows.export', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'finance.cashflows.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'finance.cashflows.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'galon.transactions.cancel', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'galon.transactions.complete', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'galon.transactions.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'galon.transactions.return', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'galon.transactions.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'inventory.stock.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'inventory.transfers.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'inventory.transfers.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'masterdata.brands.read', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'masterdata.categories.read', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'masterdata.customers.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'masterdata.customers.read', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'masterdata.customers.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'masterdata.memberships.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'masterdata.memberships.lookup', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'masterdata.memberships.read', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'masterdata.products.read', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'masterdata.units.read', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'sales.pos.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'sales.returns.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'sales.returns.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'sales.sales-orders.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'sales.sales-vouchers.validate', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'system.settings.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('buyer', 'cart.add', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('buyer', 'cart.checkout', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('buyer', 'masterdata.memberships.read', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('buyer', 'sales.returns.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.advances.allocate', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.advances.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.advances.refund', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.advances.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.journals.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.journals.delete', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.journals.post', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.journals.reverse', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.journals.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.journals.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.journals.void', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.ledger.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'dashboard.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'fakturisasi.invoices.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'fakturisasi.invoices.delete', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'fakturisasi.invoices.pay', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'fakturisasi.invoices.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'fakturisasi.payments.verify', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'fakturisasi.payments.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'fakturisasi.receivables.export', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'finance.accounts.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'finance.cash-accounts.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'finance.cash-accounts.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'finance.cashflows.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'finance.cashflows.delete', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'finance.cashflows.export', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'finance.cashflows.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'finance.cashflows.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'hr.payrolls.pay', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'sales.lhpp.merge', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance', 'sales.lhpp.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'accounting.advances.allocate', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'accounting.advances.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'accounting.advances.refund', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'accounting.advances.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'accounting.journals.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'accounting.journals.delete', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'accounting.journals.post', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'accounting.journals.reverse', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'accounting.journals.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'accounting.journals.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'accounting.journals.void', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'accounting.ledger.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'accounting.periods.reopen', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'dashboard.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'dashboard.widgets.manage', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'fakturisasi.invoices.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'fakturisasi.invoices.delete', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'fakturisasi.invoices.pay', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'fakturisasi.invoices.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'fakturisasi.payments.verify', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'fakturisasi.payments.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'fakturisasi.receivables.export', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'finance.accounts.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'finance.cash-accounts.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'finance.cash-accounts.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'finance.cashflows.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'finance.cashflows.delete', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'finance.cashflows.export', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'finance.cashflows.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'finance.cashflows.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'sales.lhpp.merge', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'sales.lhpp.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'accounting.journals.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'accounting.journals.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'accounting.journals.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'dashboard.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'distribution.packing-orders.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'distribution.packing-orders.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'inventory.movements.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'inventory.opnames.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'inventory.opnames.finalize', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'inventory.opnames.update', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'inventory.opnames.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'inventory.stock-in.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'inventory.stock-out.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'inventory.stock.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'inventory.transfers.create', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'inventory.transfers.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'inventory.warehouses.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'sales.sales-orders.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('hr_manager', 'dashboard.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('hr_manager', 'hr.*', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('hr_manager', 'hr.payrolls.pay', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('hr_staff', 'dashboard.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('hr_staff', 'hr.attendance.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('hr_staff', 'hr.employees.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('hr_staff', 'hr.leaves.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('employee', 'dashboard.view', '2026-12-17 18:12:29.756408+00');
INSERT INTO public.role_permissions VALUES ('gm', 'purchasing.debts.export', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('gm', 'purchasing.goods-receipts.create', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('gm', 'purchasing.goods-receipts.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('gm', 'purchasing.purchase-orders.cancel', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('gm', 'purchasing.purchase-orders.create', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('gm', 'purchasing.purchase-orders.delete', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('gm', 'purchasing.purchase-orders.pay', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('gm', 'purchasing.purchase-orders.update', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('gm', 'purchasing.purchase-orders.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('gm', 'purchasing.vouchers.create', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('gm', 'purchasing.vouchers.update', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('gm', 'purchasing.vouchers.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('bm', 'purchasing.debts.export', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('bm', 'purchasing.goods-receipts.create', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('bm', 'purchasing.goods-receipts.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('bm', 'purchasing.purchase-orders.cancel', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('bm', 'purchasing.purchase-orders.create', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('bm', 'purchasing.purchase-orders.delete', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('bm', 'purchasing.purchase-orders.pay', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('bm', 'purchasing.purchase-orders.update', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('bm', 'purchasing.purchase-orders.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('bm', 'purchasing.vouchers.create', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('bm', 'purchasing.vouchers.update', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('bm', 'purchasing.vouchers.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('finance', 'purchasing.goods-receipts.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('finance', 'purchasing.purchase-orders.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('finance', 'purchasing.vouchers.create', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('finance', 'purchasing.vouchers.update', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('finance', 'purchasing.vouchers.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'purchasing.goods-receipts.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'purchasing.purchase-orders.approve', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'purchasing.purchase-orders.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'purchasing.vouchers.create', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'purchasing.vouchers.update', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'purchasing.vouchers.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'purchasing.debts.export', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'purchasing.goods-receipts.create', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'purchasing.goods-receipts.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'purchasing.purchase-orders.cancel', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'purchasing.purchase-orders.create', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'purchasing.purchase-orders.delete', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'purchasing.purchase-orders.pay', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'purchasing.purchase-orders.update', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'purchasing.purchase-orders.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'purchasing.vouchers.create', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'purchasing.vouchers.update', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'purchasing.vouchers.view', '2026-12-17 18:12:57.140755+00');
INSERT INTO public.role_permissions VALUES ('gm', 'sales.targets.manage', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('gm', 'sales.targets.view', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('gm', 'sales_tracking.activities.create', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('gm', 'sales_tracking.activities.view', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('gm', 'sales_tracking.routes.create', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('gm', 'sales_tracking.routes.view', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('bm', 'sales.targets.view', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('bm', 'sales_tracking.activities.create', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('bm', 'sales_tracking.activities.view', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('bm', 'sales_tracking.routes.create', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('bm', 'sales_tracking.routes.view', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('spv', 'sales.targets.view', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('spv', 'sales_tracking.activities.create', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('spv', 'sales_tracking.activities.view', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('spv', 'sales_tracking.routes.create', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('spv', 'sales_tracking.routes.view', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('sales', 'sales.targets.view', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('sales', 'sales_tracking.activities.create', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('sales', 'sales_tracking.activities.view', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('sales', 'sales_tracking.routes.create', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('sales', 'sales_tracking.routes.view', '2026-12-17 18:13:07.425437+00');
INSERT INTO public.role_permissions VALUES ('spv', 'sales_tracking.visits.checkin', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('spv', 'sales_tracking.visits.checkout', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('spv', 'sales_tracking.visits.create', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('spv', 'sales_tracking.visits.create.routine', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('spv', 'sales_tracking.visits.view', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('spv', 'sales_tracking.visits.view_own', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('sales', 'sales_tracking.visits.checkin', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('sales', 'sales_tracking.visits.checkout', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('sales', 'sales_tracking.visits.view', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('sales', 'sales_tracking.visits.view_own', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('finance', 'sales_tracking.visits.create', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('finance', 'sales_tracking.visits.create.billing', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('finance', 'sales_tracking.visits.view', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('finance', 'sales_tracking.visits.view_own', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'sales_tracking.visits.create', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'sales_tracking.visits.create.billing', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'sales_tracking.visits.view', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('finance_head', 'sales_tracking.visits.view_own', '2026-12-17 18:13:25.085762+00');
INSERT INTO public.role_permissions VALUES ('buyer', 'sales.sales-vouchers.validate', '2026-12-17 18:13:26.260476+00');
INSERT INTO public.role_permissions VALUES ('gm', 'support.tickets.create', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('gm', 'support.tickets.manage', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('gm', 'support.tickets.view', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'support.tickets.create', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'support.tickets.manage', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'support.tickets.view', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'support.tickets.create', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('cashier', 'support.tickets.view', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('buyer', 'support.tickets.create', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('buyer', 'support.tickets.view', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('finance', 'support.tickets.create', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('finance', 'support.tickets.view', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'support.tickets.create', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('warehouse', 'support.tickets.view', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('hr_manager', 'support.tickets.create', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('hr_manager', 'support.tickets.manage', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('hr_manager', 'support.tickets.view', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('employee', 'support.tickets.create', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('employee', 'support.tickets.view', '2026-12-17 18:13:36.012929+00');
INSERT INTO public.role_permissions VALUES ('hr_staff', 'support.tickets.create', '2026-12-17 18:13:44.127056+00');
INSERT INTO public.role_permissions VALUES ('hr_staff', 'support.tickets.view', '2026-12-17 18:13:44.127056+00');
INSERT INTO public.role_permissions VALUES ('sales', 'accounting.accounts.view', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'accounting.advances.allocate', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'accounting.advances.create', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'accounting.advances.refund', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'accounting.advances.view', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'accounting.departments.view', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'accounting.journals.create', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'accounting.journals.update', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'accounting.journals.view', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'dashboard.view', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'masterdata.customers.create', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'masterdata.customers.read', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'masterdata.memberships.create', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'masterdata.memberships.lookup', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'masterdata.memberships.read', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'masterdata.products.read', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'sales.lhpp.view', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'sales.pos.create', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'sales.sales-orders.create', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'sales.sales-orders.view', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'sales_tracking.locations.view', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'support.tickets.create', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('sales', 'support.tickets.view', '2026-12-17 18:13:45.521664+00');
INSERT INTO public.role_permissions VALUES ('owner', 'support.tickets.create', '2026-12-17 18:13:46.685321+00');
INSERT INTO public.role_permissions VALUES ('owner', 'support.tickets.manage', '2026-12-17 18:13:46.685321+00');
INSERT INTO public.role_permissions VALUES ('owner', 'support.tickets.view', '2026-12-17 18:13:46.685321+00');
INSERT INTO public.role_permissions VALUES ('bm', 'support.tickets.create', '2026-12-17 18:13:46.685321+00');
INSERT INTO public.role_permissions VALUES ('bm', 'support.tickets.manage', '2026-12-17 18:13:46.685321+00');
INSERT INTO public.role_permissions VALUES ('bm', 'support.tickets.view', '2026-12-17 18:13:46.685321+00');
INSERT INTO public.role_permissions VALUES ('spv', 'support.tickets.create', '2026-12-17 18:13:46.685321+00');
INSERT INTO public.role_permissions VALUES ('spv', 'support.tickets.manage', '2026-12-17 18:13:46.685321+00');
INSERT INTO public.role_permissions VALUES ('spv', 'support.tickets.view', '2026-12-17 18:13:46.685321+00');
INSERT INTO public.role_permissions VALUES ('gm', 'sales.sales-orders.confirm', '2026-12-17 18:13:59.239571+00');
INSERT INTO public.role_permissions VALUES ('bm', 'sales.sales-orders.confirm', '2026-12-17 18:13:59.239571+00');
INSERT INTO public.role_permissions VALUES ('spv', 'sales.sales-orders.confirm', '2026-12-17 18:13:59.239571+00');
INSERT INTO public.role_permissions VALUES ('gm', 'accounting.accounts.view', '2026-12-17 18:14:22.36016+00');
INSERT INTO public.role_permissions VALUES ('gm', 'accounting.departments.view', '2026-12-17 18:14:22.36016+00');
INSERT INTO public.role_permissions VALUES ('bm', 'accounting.accounts.view', '2026-12-17 18:14:22.36016+00');
INSERT INTO public.role_permissions VALUES ('bm', 'accounting.departments.view', '2026-12-17 18:14:22.36016+00');
INSERT INTO public.role_permissions VALUES ('spv', 'accounting.accounts.view', '2026-12-17 18:14:22.36016+00');
INSERT INTO public.role_permissions VALUES ('spv', 'accounting.departments.view', '2026-12-17 18:14:22.36016+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'accounting.accounts.view', '2026-12-17 18:14:22.36016+00');
INSERT INTO public.role_permissions VALUES ('store_manager', 'accounting.departments.view', '2026-12-17 18:14:22.36016+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.accounts.create', '2026-12-17 18:14:22.36016+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.accounts.update', '2026-12-17 18:14:22.36016+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.accounts.view', '2026-12-17 18:14:22.36016+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.departments.create', '2026-12-17 18:14:22.36016+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.departments.update', '2026-12-17 18:14:22.36016+00');
INSERT INTO public.role_permissions VALUES ('finance', 'accounting.departments.view', '2026-12-17 18:14:22.36016+00');


--
-- Data for Name: roles; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.roles VALUES (1, 'admin', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (2, 'owner', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (3, 'gm', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (4, 'bm', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (5, 'spv', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (6, 'sales', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (7, 'store_manager', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (8, 'cashier', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (9, 'buyer', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (10, 'finance', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (11, 'finance_head', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (12, 'warehouse', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (13, 'hr_manager', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (14, 'hr_staff', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (15, 'employee', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');
INSERT INTO public.roles VALUES (16, 'system', '2026-12-17 18:12:25.396632+00', '2026-12-17 18:12:25.396632+00');


--
-- Data for Name: sales_visits; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: sales_activities; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: sales_locations; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: sales_order_items; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: sales_order_status_history; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: sales_returns; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: sales_return_items; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: sales_routes; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: sales_targets; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: sales_vouchers; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: shipment_items; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: stock_movements; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: stock_operation_receipts; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: stock_opnames; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: stock_opname_items; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: stock_transfers; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: stock_transfer_events; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: stock_transfer_items; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: stocks; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: store_users; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: tickets; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: ticket_comments; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Data for Name: vouchers; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Name: accounting_departments_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.accounting_departments_id_seq', 5, true);


--
-- Name: accounting_period_logs_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.accounting_period_logs_id_seq', 1, false);


--
-- Name: accounting_periods_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.accounting_periods_id_seq', 1, false);


--
-- Name: accounts_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.accounts_id_seq', 44, true);


--
-- Name: activity_logs_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.activity_logs_id_seq', 1, false);


--
-- Name: advance_transactions_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.advance_transactions_id_seq', 1, false);


--
-- Name: advances_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.advances_id_seq', 1, false);


--
-- Name: attendances_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.attendances_id_seq', 1, false);


--
-- Name: brands_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.brands_id_seq', 1, false);


--
-- Name: buyer_addresses_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.buyer_addresses_id_seq', 1, false);


--
-- Name: cart_items_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.cart_items_id_seq', 1, false);


--
-- Name: carts_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.carts_id_seq', 1, false);


--
-- Name: cash_accounts_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.cash_accounts_id_seq', 4, true);


--
-- Name: cashflows_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.cashflows_id_seq', 1, false);


--
-- Name: cashier_drawer_entries_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.cashier_drawer_entries_id_seq', 1, false);


--
-- Name: cashier_shift_closures_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.cashier_shift_closures_id_seq', 1, false);


--
-- Name: cashier_shifts_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.cashier_shifts_id_seq', 1, false);


--
-- Name: categories_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.categories_id_seq', 1, false);


--
-- Name: customers_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.customers_id_seq', 1, true);


--
-- Name: delivery_order_items_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.delivery_order_items_id_seq', 1, false);


--
-- Name: delivery_orders_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.delivery_orders_id_seq', 1, false);


--
-- Name: delivery_status_history_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.delivery_status_history_id_seq', 1, false);


--
-- Name: dispatches_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.dispatches_id_seq', 1, false);


--
-- Name: employees_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.employees_id_seq', 1, false);


--
-- Name: fleet_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.fleet_id_seq', 1, false);


--
-- Name: galon_transactions_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.galon_transactions_id_seq', 1, false);


--
-- Name: goods_receipt_items_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.goods_receipt_items_id_seq', 1, false);


--
-- Name: goods_receipts_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.goods_receipts_id_seq', 1, false);


--
-- Name: invoices_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.invoices_id_seq', 1, false);


--
-- Name: journal_entries_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.journal_entries_id_seq', 1, false);


--
-- Name: journal_lines_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.journal_lines_id_seq', 1, false);


--
-- Name: leaves_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.leaves_id_seq', 1, false);


--
-- Name: lhpp_group_history_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.lhpp_group_history_id_seq', 1, false);


--
-- Name: lhpp_group_items_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.lhpp_group_items_id_seq', 1, false);


--
-- Name: lhpp_groups_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.lhpp_groups_id_seq', 1, false);


--
-- Name: membership_tier_config_history_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.membership_tier_config_history_id_seq', 1, false);


--
-- Name: membership_tier_history_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.membership_tier_history_id_seq', 1, false);


--
-- Name: membership_tiers_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.membership_tiers_id_seq', 4, true);


--
-- Name: memberships_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.memberships_id_seq', 1, false);


--
-- Name: migrations_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.migrations_id_seq', 1, false);


--
-- Name: payment_voucher_lines_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.payment_voucher_lines_id_seq', 1, false);


--
-- Name: payment_vouchers_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.payment_vouchers_id_seq', 1, false);


--
-- Name: payments_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.payments_id_seq', 1, false);


--
-- Name: payrolls_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.payrolls_id_seq', 1, false);


--
-- Name: performances_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.performances_id_seq', 1, false);


--
-- Name: personal_access_tokens_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.personal_access_tokens_id_seq', 1, false);


--
-- Name: product_barcodes_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.product_barcodes_id_seq', 1, false);


--
-- Name: product_units_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.product_units_id_seq', 1, false);


--
-- Name: products_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.products_id_seq', 1, false);


--
-- Name: purchase_order_items_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.purchase_order_items_id_seq', 1, false);


--
-- Name: purchase_orders_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.purchase_orders_id_seq', 1, false);


--
-- Name: purchase_requisition_items_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.purchase_requisition_items_id_seq', 1, false);


--
-- Name: purchase_requisitions_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.purchase_requisitions_id_seq', 1, false);


--
-- Name: push_subscriptions_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.push_subscriptions_id_seq', 1, false);


--
-- Name: report_templates_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.report_templates_id_seq', 31, true);


--
-- Name: roles_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.roles_id_seq', 16, true);


--
-- Name: sales_activities_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.sales_activities_id_seq', 1, false);


--
-- Name: sales_locations_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.sales_locations_id_seq', 1, false);


--
-- Name: sales_order_items_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.sales_order_items_id_seq', 1, false);


--
-- Name: sales_order_status_history_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.sales_order_status_history_id_seq', 1, false);


--
-- Name: sales_orders_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.sales_orders_id_seq', 1, false);


--
-- Name: sales_return_items_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.sales_return_items_id_seq', 1, false);


--
-- Name: sales_returns_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.sales_returns_id_seq', 1, false);


--
-- Name: sales_routes_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.sales_routes_id_seq', 1, false);


--
-- Name: sales_targets_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.sales_targets_id_seq', 1, false);


--
-- Name: sales_visits_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.sales_visits_id_seq', 1, false);


--
-- Name: sales_vouchers_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.sales_vouchers_id_seq', 1, false);


--
-- Name: shipment_items_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.shipment_items_id_seq', 1, false);


--
-- Name: shipments_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.shipments_id_seq', 1, false);


--
-- Name: stock_movements_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.stock_movements_id_seq', 1, false);


--
-- Name: stock_opname_items_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.stock_opname_items_id_seq', 1, false);


--
-- Name: stock_opnames_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.stock_opnames_id_seq', 1, false);


--
-- Name: stock_transfer_events_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.stock_transfer_events_id_seq', 1, false);


--
-- Name: stock_transfer_items_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.stock_transfer_items_id_seq', 1, false);


--
-- Name: stock_transfers_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.stock_transfers_id_seq', 1, false);


--
-- Name: stocks_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.stocks_id_seq', 1, false);


--
-- Name: stores_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.stores_id_seq', 1, false);


--
-- Name: suppliers_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.suppliers_id_seq', 1, false);


--
-- Name: ticket_comments_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.ticket_comments_id_seq', 1, false);


--
-- Name: tickets_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.tickets_id_seq', 1, false);


--
-- Name: units_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.units_id_seq', 1, false);


--
-- Name: users_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.users_id_seq', 1, false);


--
-- Name: vouchers_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.vouchers_id_seq', 1, false);


--
-- Name: warehouse_deposits_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.warehouse_deposits_id_seq', 1, false);


--
-- Name: warehouses_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.warehouses_id_seq', 1, false);


--
-- PostgreSQL database dump complete
--


