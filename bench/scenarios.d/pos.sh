# The till's scenario of `make bench`, sourced by bench/scenarios.sh.
#
#   pos_checkout  POST /pos at 50/s: a cash sale of 10 lines on distinct
#                 products (one from each block of 1,000 products, so lines
#                 ascend and rarely meet), on the administrator's open shift
#                 in the first bench store
#
# Each sale draws the shared so, inv, pay and daily sm counters, whose rows
# stay locked to the commit. No pgbench baseline: the sale's statements
# depend on the numbers drawn.

POS_STORE=$("${PSQL[@]}" -tAc "SELECT min(id) FROM stores WHERE code LIKE 'BST-%'")
POS_ADMIN=$("${PSQL[@]}" -tAc "SELECT id FROM users WHERE email = '$ADMIN_EMAIL'")
"${PSQL[@]}" -qc "INSERT INTO store_users (store_id, user_id) VALUES ($POS_STORE, $POS_ADMIN) ON CONFLICT DO NOTHING"
POS_SHIFT=$("${PSQL[@]}" -tAc "INSERT INTO cashier_shifts (shift_number, cashier_id, store_id) VALUES ('SHF-BENCH-' || extract(epoch FROM now())::bigint, $POS_ADMIN, $POS_STORE) RETURNING id" | head -1)

pos_lines=""
for k in 0 1 2 3 4 5 6 7 8 9; do
  lo=$((PRODUCT_MIN + k * 1000))
  pos_lines+="${pos_lines:+,}{\"product_id\":{rand:$lo:$((lo + 999))},\"quantity\":1}"
done
run_scenario pos_checkout "POST /pos 10 lines" 16 rate:50 \
  --method POST --path /api/v1/pos \
  --header "Authorization: Bearer $ADMIN_TOKEN" --header 'Content-Type: application/json' \
  --header 'Idempotency-Key: pos-{run}-{seq}' \
  --body "{\"payment_method\":\"cash\",\"store_id\":$POS_STORE,\"shift_id\":$POS_SHIFT,\"items\":[$pos_lines]}" \
  --trace --method POST --path /api/v1/pos \
  --header "Authorization: Bearer $ADMIN_TOKEN" --header 'Content-Type: application/json' \
  --header 'Idempotency-Key: pos-trace-{run}-{seq}' \
  --body "{\"payment_method\":\"cash\",\"store_id\":$POS_STORE,\"shift_id\":$POS_SHIFT,\"items\":[$pos_lines]}" \
  --pgbench none
