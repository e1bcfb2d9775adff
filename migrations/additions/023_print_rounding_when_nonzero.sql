-- The invoice's and the purchase order's "Pembulatan" line (label and
-- amount) prints only when the document has a rounding: both components are
-- drawn when totals.rounding is non-zero. Only the layouts this system seeded
-- and nobody edited change; a company's own stay as they are. Re-runnable:
-- a layout that has the condition already is left alone.
UPDATE report_templates t
   SET template_data = jsonb_set(t.template_data, '{bands}', (
         SELECT COALESCE(jsonb_agg(
                  CASE WHEN jsonb_typeof(band->'components') = 'array'
                       THEN jsonb_set(band, '{components}', (
                              SELECT COALESCE(jsonb_agg(
                                       CASE WHEN c->>'content' IN ('Pembulatan', '{{formatCurrency(totals.rounding, "IDR")}}')
                                            THEN c || '{"printWhen": "totals.rounding"}'::jsonb
                                            ELSE c END ORDER BY ci), '[]'::jsonb)
                                FROM jsonb_array_elements(band->'components') WITH ORDINALITY AS x(c, ci)))
                       ELSE band END ORDER BY bi), '[]'::jsonb)
           FROM jsonb_array_elements(t.template_data->'bands') WITH ORDINALITY AS b(band, bi)))
 WHERE (t.report_code, t.name) IN (('invoice-print', 'Faktur Penjualan (A4, rincian lengkap)'),
                                   ('po-print', 'Pesanan Pembelian (A4, rincian lengkap)'))
   AND t.created_by IS NULL AND t.updated_by IS NULL
   AND jsonb_typeof(t.template_data->'bands') = 'array'
   AND t.template_data::text NOT LIKE '%"printWhen"%';
