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
-- Name: enforce_cashflow_contract(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.enforce_cashflow_contract() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
DECLARE
  period_status text;
BEGIN
  IF TG_OP IN ('UPDATE', 'DELETE') THEN
    SELECT status INTO period_status FROM accounting_periods
     WHERE period_year = EXTRACT(YEAR FROM OLD.transaction_date)::int
       AND period_month = EXTRACT(MONTH FROM OLD.transaction_date)::int
     FOR SHARE;
    IF period_status = 'locked' THEN
      RAISE EXCEPTION 'accounting_period_locked';
    END IF;
  END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') THEN
    period_status := NULL;
    SELECT status INTO period_status FROM accounting_periods
     WHERE period_year = EXTRACT(YEAR FROM NEW.transaction_date)::int
       AND period_month = EXTRACT(MONTH FROM NEW.transaction_date)::int
     FOR SHARE;
    IF period_status = 'locked' THEN
      RAISE EXCEPTION 'accounting_period_locked';
    END IF;
  END IF;
  IF TG_OP IN ('UPDATE', 'DELETE')
     AND OLD.reference_type IS NOT NULL AND OLD.reference_id IS NOT NULL THEN
    IF TG_OP = 'DELETE'
       OR NEW.amount IS DISTINCT FROM OLD.amount
       OR NEW.reference_type IS DISTINCT FROM OLD.reference_type
       OR NEW.reference_id IS DISTINCT FROM OLD.reference_id THEN
      RAISE EXCEPTION 'generated_cashflow_immutable';
    END IF;
  END IF;
  IF TG_OP = 'DELETE' THEN
    RETURN OLD;
  END IF;
  RETURN NEW;
END;
$$;


--
-- Name: enforce_journal_accounting_period(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.enforce_journal_accounting_period() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
DECLARE
  locked boolean := false;
  st text;
BEGIN
  IF TG_OP IN ('UPDATE', 'DELETE') THEN
    SELECT status INTO st FROM accounting_periods
    WHERE period_year = extract(year FROM OLD.entry_date)::smallint
      AND period_month = extract(month FROM OLD.entry_date)::smallint
    FOR SHARE;
    locked := FOUND AND st = 'locked';
  END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') THEN
    SELECT status INTO st FROM accounting_periods
    WHERE period_year = extract(year FROM NEW.entry_date)::smallint
      AND period_month = extract(month FROM NEW.entry_date)::smallint
    FOR SHARE;
    locked := locked OR (FOUND AND st = 'locked');
  END IF;
  IF locked THEN
    RAISE EXCEPTION 'accounting_period_locked';
  END IF;
  IF TG_OP = 'DELETE' THEN
    RETURN OLD;
  END IF;
  RETURN NEW;
END;
$$;


--
-- Name: FUNCTION enforce_journal_accounting_period(); Type: COMMENT; Schema: public; Owner: -
--

COMMENT ON FUNCTION public.enforce_journal_accounting_period() IS 'Reject journal mutations whose entry date belongs to a locked accounting period.';


--
-- Name: guard_journal_entry_mutation(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.guard_journal_entry_mutation() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
DECLARE
  line_count   bigint;
  invalid      bigint;
  debit_sum    numeric;
  credit_sum   numeric;
  other        journal_entries%ROWTYPE;
BEGIN
  IF TG_OP = 'INSERT' THEN
    IF NEW.status <> 'draft' THEN
      RAISE EXCEPTION 'journal_must_start_as_draft';
    END IF;
    RETURN NEW;
  END IF;

  IF TG_OP = 'DELETE' THEN
    IF OLD.status <> 'draft' THEN
      RAISE EXCEPTION 'posted_journal_immutable';
    END IF;
    RETURN OLD;
  END IF;

  IF OLD.status = 'draft' THEN
    IF NEW.status = 'draft' THEN
      RETURN NEW;
    END IF;
    IF NEW.status <> 'posted' THEN
      RAISE EXCEPTION 'invalid_journal_status_transition';
    END IF;
    SELECT count(*), coalesce(sum(debit), 0), coalesce(sum(credit), 0),
           count(*) FILTER (WHERE (debit = 0 AND credit = 0) OR (debit > 0 AND credit > 0))
      INTO line_count, debit_sum, credit_sum, invalid
      FROM journal_lines WHERE journal_entry_id = NEW.id;
    IF line_count < 2 OR invalid > 0 OR NEW.total_debit <= 0
       OR NEW.total_debit <> NEW.total_credit
       OR debit_sum <> NEW.total_debit OR credit_sum <> NEW.total_credit THEN
      RAISE EXCEPTION 'journal_posting_totals_invalid';
    END IF;
    IF NEW.reversal_of IS NOT NULL THEN
      SELECT * INTO other FROM journal_entries WHERE id = NEW.reversal_of FOR SHARE;
      IF NOT FOUND OR other.status <> 'posted' OR other.reversal_entry_id IS NOT NULL
         OR other.journal_type <> NEW.journal_type
         OR other.store_id IS DISTINCT FROM NEW.store_id
         OR other.total_debit <> NEW.total_credit OR other.total_credit <> NEW.total_debit THEN
        RAISE EXCEPTION 'journal_reversal_source_invalid';
      END IF;
      IF NOT journal_lines_mirrored(other.id, NEW.id) THEN
        RAISE EXCEPTION 'journal_reversal_lines_mismatch';
      END IF;
    END IF;
    RETURN NEW;
  END IF;

  IF OLD.status = 'posted' AND NEW.status = 'reversed' THEN
    IF NEW.journal_number IS DISTINCT FROM OLD.journal_number
       OR NEW.journal_type IS DISTINCT FROM OLD.journal_type
       OR NEW.entry_date IS DISTINCT FROM OLD.entry_date
       OR NEW.reference IS DISTINCT FROM OLD.reference
       OR NEW.description IS DISTINCT FROM OLD.description
       OR NEW.store_id IS DISTINCT FROM OLD.store_id
       OR NEW.total_debit IS DISTINCT FROM OLD.total_debit
       OR NEW.total_credit IS DISTINCT FROM OLD.total_credit
       OR NEW.created_by IS DISTINCT FROM OLD.created_by
       OR NEW.posted_by IS DISTINCT FROM OLD.posted_by
       OR NEW.posted_at IS DISTINCT FROM OLD.posted_at
       OR NEW.reversal_of IS DISTINCT FROM OLD.reversal_of
       OR NEW.source_type IS DISTINCT FROM OLD.source_type
       OR NEW.source_id IS DISTINCT FROM OLD.source_id THEN
      RAISE EXCEPTION 'posted_journal_immutable';
    END IF;
    IF NEW.reversal_entry_id IS NOT NULL AND NEW.reversed_at IS NOT NULL THEN
      SELECT * INTO other FROM journal_entries WHERE id = NEW.reversal_entry_id FOR SHARE;
    END IF;
    IF other.id IS NULL OR other.status <> 'posted' OR other.reversal_of IS DISTINCT FROM NEW.id
       OR other.store_id IS DISTINCT FROM NEW.store_id
       OR other.journal_type <> NEW.journal_type
       OR other.total_debit <> NEW.total_credit OR other.total_credit <> NEW.total_debit THEN
      RAISE EXCEPTION 'journal_reversal_link_invalid';
    END IF;
    IF NOT journal_lines_mirrored(NEW.id, other.id) THEN
      RAISE EXCEPTION 'journal_reversal_lines_mismatch';
    END IF;
    RETURN NEW;
  END IF;

  RAISE EXCEPTION 'posted_journal_immutable';
END
$$;


--
-- Name: guard_journal_line_mutation(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.guard_journal_line_mutation() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
DECLARE
  parent        bigint;
  parent_status text;
BEGIN
  IF TG_OP = 'UPDATE' AND NEW.journal_entry_id IS DISTINCT FROM OLD.journal_entry_id THEN
    RAISE EXCEPTION 'journal_line_parent_immutable';
  END IF;
  IF TG_OP = 'DELETE' THEN
    parent := OLD.journal_entry_id;
  ELSE
    parent := NEW.journal_entry_id;
  END IF;
  -- The update lock serialises line changes against posting the journal.
  SELECT status INTO parent_status FROM journal_entries WHERE id = parent FOR UPDATE;
  IF NOT FOUND THEN
    -- A deleted draft takes its lines with it.
    IF TG_OP = 'DELETE' THEN
      RETURN OLD;
    END IF;
    RAISE EXCEPTION 'journal_entry_missing';
  END IF;
  IF parent_status <> 'draft' THEN
    RAISE EXCEPTION 'posted_journal_lines_immutable';
  END IF;
  IF TG_OP = 'DELETE' THEN
    RETURN OLD;
  END IF;
  RETURN NEW;
END
$$;


--
-- Name: guard_open_cashier_shift(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.guard_open_cashier_shift() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
DECLARE
  shift_status text;
BEGIN
  SELECT status INTO shift_status FROM cashier_shifts WHERE id = NEW.shift_id FOR UPDATE;
  IF shift_status IS DISTINCT FROM 'open' THEN
    RAISE EXCEPTION 'shift is not open'
      USING ERRCODE = 'check_violation', CONSTRAINT = 'cashier_shift_open';
  END IF;
  IF NEW.amount IS NULL OR NEW.amount <= 0 THEN
    RAISE EXCEPTION 'amount must be positive' USING ERRCODE = 'check_violation';
  END IF;
  RETURN NEW;
END
$$;


--
-- Name: guard_shift_financial_write(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.guard_shift_financial_write() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
DECLARE
  targets      bigint[] := ARRAY[]::bigint[];
  target       bigint;
  shift_status text;
BEGIN
  IF TG_TABLE_NAME = 'payments' THEN
    RETURN NEW;
  ELSIF TG_TABLE_NAME = 'sales_returns' THEN
    SELECT so.shift_id INTO target FROM sales_orders so WHERE so.id = NEW.sales_order_id;
    targets := ARRAY[target];
  ELSE
    IF TG_OP = 'UPDATE'
       AND NEW.shift_id IS NOT DISTINCT FROM OLD.shift_id
       AND NEW.total_amount = OLD.total_amount
       AND NEW.paid_amount >= OLD.paid_amount
       AND NOT (NEW.status = 'cancelled' AND OLD.status IS DISTINCT FROM 'cancelled') THEN
      RETURN NEW;
    END IF;
    targets := ARRAY[NEW.shift_id];
    IF TG_OP = 'UPDATE' THEN
      targets := targets || OLD.shift_id;
    END IF;
  END IF;

  FOR target IN SELECT DISTINCT t FROM unnest(targets) AS t WHERE t IS NOT NULL ORDER BY t LOOP
    SELECT status INTO shift_status FROM cashier_shifts WHERE id = target FOR UPDATE;
    IF shift_status IS DISTINCT FROM 'open' THEN
      RAISE EXCEPTION 'shift is not open'
        USING ERRCODE = 'check_violation', CONSTRAINT = 'cashier_shift_open';
    END IF;
  END LOOP;
  RETURN NEW;
END
$$;


--
-- Name: journal_lines_mirrored(bigint, bigint); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.journal_lines_mirrored(original_id bigint, reversal_id bigint) RETURNS boolean
    LANGUAGE sql STABLE
    AS $$
  SELECT NOT EXISTS (
    (SELECT account_id, department_id, debit, credit
       FROM journal_lines WHERE journal_entry_id = original_id
     EXCEPT ALL
     SELECT account_id, department_id, credit, debit
       FROM journal_lines WHERE journal_entry_id = reversal_id)
    UNION ALL
    (SELECT account_id, department_id, credit, debit
       FROM journal_lines WHERE journal_entry_id = reversal_id
     EXCEPT ALL
     SELECT account_id, department_id, debit, credit
       FROM journal_lines WHERE journal_entry_id = original_id))
$$;


--
-- Name: preserve_transfer_voucher(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.preserve_transfer_voucher() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
BEGIN
  IF OLD.voucher_number IS NOT NULL AND (
       NEW.voucher_number IS DISTINCT FROM OLD.voucher_number
    OR NEW.voucher_snapshot IS DISTINCT FROM OLD.voucher_snapshot
    OR NEW.notes IS DISTINCT FROM OLD.notes
    OR NEW.dispatched_at IS DISTINCT FROM OLD.dispatched_at
    OR NEW.approved_by IS DISTINCT FROM OLD.approved_by
    OR NEW.from_warehouse_id IS DISTINCT FROM OLD.from_warehouse_id
    OR NEW.to_warehouse_id IS DISTINCT FROM OLD.to_warehouse_id
    OR NEW.transfer_date IS DISTINCT FROM OLD.transfer_date) THEN
    RAISE EXCEPTION 'issued transfer voucher is immutable';
  END IF;
  RETURN NEW;
END;
$$;


--
-- Name: prevent_accounting_period_snapshot_mutation(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.prevent_accounting_period_snapshot_mutation() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
BEGIN
  IF OLD.close_snapshot IS NOT NULL AND NEW.close_snapshot IS DISTINCT FROM OLD.close_snapshot THEN
    RAISE EXCEPTION 'accounting_period_snapshot_immutable';
  END IF;
  RETURN NEW;
END;
$$;


--
-- Name: reject_cash_history_mutation(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.reject_cash_history_mutation() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
BEGIN
  RAISE EXCEPTION 'cash history is immutable; use an authorized reversing entry'
    USING ERRCODE = 'check_violation';
END
$$;


--
-- Name: sales_order_items_snapshot_guard(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.sales_order_items_snapshot_guard() RETURNS trigger
    LANGUAGE plpgsql
    AS $$
BEGIN
  IF NEW.product_id IS DISTINCT FROM OLD.product_id
     OR NEW.quantity IS DISTINCT FROM OLD.quantity
     OR NEW.unit_price IS DISTINCT FROM OLD.unit_price
     OR NEW.discount_percent IS DISTINCT FROM OLD.discount_percent
     OR NEW.discount_amount IS DISTINCT FROM OLD.discount_amount
     OR NEW.subtotal IS DISTINCT FROM OLD.subtotal
     OR NEW.conversion_factor IS DISTINCT FROM OLD.conversion_factor
     OR NEW.base_quantity IS DISTINCT FROM OLD.base_quantity
     OR NEW.min_purchase IS DISTINCT FROM OLD.min_purchase
     OR NEW.unit_name IS DISTINCT FROM OLD.unit_name
     OR NEW.unit_symbol IS DISTINCT FROM OLD.unit_symbol
     OR NEW.membership_discount_amount IS DISTINCT FROM OLD.membership_discount_amount
     OR COALESCE(NEW.product_unit_id, -1) <> COALESCE(OLD.product_unit_id, -1)
     OR COALESCE(NEW.unit_id, -1) <> COALESCE(OLD.unit_id, -1)
     OR COALESCE(NEW.membership_tier, '') <> COALESCE(OLD.membership_tier, '') THEN
    RAISE EXCEPTION 'sales_order_items pricing snapshot is immutable (line %)', OLD.id
      USING ERRCODE = 'restrict_violation';
  END IF;
  RETURN NEW;
END
$$;


SET default_tablespace = '';

SET default_table_access_method = heap;

--
-- Name: accounting_departments; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.accounting_departments (
    id bigint NOT NULL,
    code character varying(50) NOT NULL,
    name character varying(150) NOT NULL,
    is_active boolean DEFAULT true NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: accounting_departments_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.accounting_departments_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: accounting_departments_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.accounting_departments_id_seq OWNED BY public.accounting_departments.id;


--
-- Name: accounting_period_logs; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.accounting_period_logs (
    id bigint NOT NULL,
    period_year smallint NOT NULL,
    period_month smallint NOT NULL,
    action text NOT NULL,
    actor_id bigint NOT NULL,
    reason text,
    snapshot jsonb,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: accounting_period_logs_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.accounting_period_logs_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: accounting_period_logs_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.accounting_period_logs_id_seq OWNED BY public.accounting_period_logs.id;


--
-- Name: accounting_periods; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.accounting_periods (
    id bigint NOT NULL,
    period_year smallint NOT NULL,
    period_month smallint NOT NULL,
    status text DEFAULT 'open'::text NOT NULL,
    locked_at timestamp with time zone,
    locked_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    close_snapshot jsonb,
    reopened_at timestamp with time zone,
    reopened_by bigint,
    reopen_reason text,
    CONSTRAINT accounting_periods_period_month_check CHECK (((period_month >= 1) AND (period_month <= 12))),
    CONSTRAINT accounting_periods_status_check CHECK ((status = ANY (ARRAY['open'::text, 'locked'::text, 'reopened'::text])))
);


--
-- Name: COLUMN accounting_periods.close_snapshot; Type: COMMENT; Schema: public; Owner: -
--

COMMENT ON COLUMN public.accounting_periods.close_snapshot IS 'Immutable close-time summary for the monthly close subset; populated once when status becomes locked.';


--
-- Name: accounting_periods_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.accounting_periods_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: accounting_periods_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.accounting_periods_id_seq OWNED BY public.accounting_periods.id;


--
-- Name: accounts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.accounts (
    id bigint NOT NULL,
    code character varying(20) NOT NULL,
    name character varying(150) NOT NULL,
    type text NOT NULL,
    is_active boolean DEFAULT true NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    parent_id bigint,
    normal_balance text DEFAULT 'debit'::text NOT NULL,
    is_postable boolean DEFAULT true NOT NULL,
    is_placeholder boolean DEFAULT false NOT NULL,
    CONSTRAINT accounts_normal_balance_check CHECK ((normal_balance = ANY (ARRAY['debit'::text, 'credit'::text]))),
    CONSTRAINT accounts_type_check CHECK ((type = ANY (ARRAY['asset'::text, 'liability'::text, 'equity'::text, 'revenue'::text, 'expense'::text])))
);


--
-- Name: accounts_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.accounts_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: accounts_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.accounts_id_seq OWNED BY public.accounts.id;


--
-- Name: activity_logs; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.activity_logs (
    id bigint NOT NULL,
    user_id bigint,
    module text,
    action text,
    description text,
    model_type text,
    model_id bigint,
    old_values jsonb,
    new_values jsonb,
    ip_address character varying(45),
    user_agent text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: activity_logs_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.activity_logs_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: activity_logs_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.activity_logs_id_seq OWNED BY public.activity_logs.id;


--
-- Name: advance_transactions; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.advance_transactions (
    id bigint NOT NULL,
    advance_id bigint NOT NULL,
    txn_type text NOT NULL,
    amount numeric(15,2) NOT NULL,
    reference character varying(100),
    invoice_id bigint,
    purchase_order_id bigint,
    journal_entry_id bigint,
    notes text,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT advance_transactions_amount_check CHECK ((amount > (0)::numeric)),
    CONSTRAINT advance_transactions_txn_type_check CHECK ((txn_type = ANY (ARRAY['receipt'::text, 'allocation'::text, 'refund'::text])))
);


--
-- Name: advance_transactions_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.advance_transactions_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: advance_transactions_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.advance_transactions_id_seq OWNED BY public.advance_transactions.id;


--
-- Name: advances; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.advances (
    id bigint NOT NULL,
    advance_number character varying(50) NOT NULL,
    advance_type text NOT NULL,
    customer_id bigint,
    supplier_id bigint,
    amount numeric(15,2) NOT NULL,
    allocated_amount numeric(15,2) DEFAULT 0 NOT NULL,
    refunded_amount numeric(15,2) DEFAULT 0 NOT NULL,
    status text DEFAULT 'received'::text NOT NULL,
    advance_date date NOT NULL,
    notes text,
    journal_entry_id bigint,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT advances_advance_type_check CHECK ((advance_type = ANY (ARRAY['sales'::text, 'purchase'::text]))),
    CONSTRAINT advances_amount_check CHECK ((amount > (0)::numeric)),
    CONSTRAINT advances_party_check CHECK ((((advance_type = 'sales'::text) AND (customer_id IS NOT NULL) AND (supplier_id IS NULL)) OR ((advance_type = 'purchase'::text) AND (supplier_id IS NOT NULL) AND (customer_id IS NULL)))),
    CONSTRAINT advances_status_check CHECK ((status = ANY (ARRAY['received'::text, 'partially_allocated'::text, 'allocated'::text, 'refunded'::text])))
);


--
-- Name: advances_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.advances_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: advances_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.advances_id_seq OWNED BY public.advances.id;


--
-- Name: app_settings; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.app_settings (
    key text NOT NULL,
    value jsonb NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: attendances; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.attendances (
    id bigint NOT NULL,
    employee_id bigint NOT NULL,
    attendance_date date NOT NULL,
    clock_in timestamp with time zone,
    clock_out timestamp with time zone,
    clock_in_lat numeric(10,8),
    clock_in_lng numeric(11,8),
    clock_out_lat numeric(10,8),
    clock_out_lng numeric(11,8),
    status text DEFAULT 'present'::text NOT NULL,
    work_hours numeric(10,2),
    overtime_hours numeric(10,2),
    notes text,
    photo_clock_in character varying(255),
    photo_clock_out character varying(255),
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT attendances_status_check CHECK ((status = ANY (ARRAY['present'::text, 'late'::text, 'absent'::text, 'leave'::text, 'holiday'::text, 'wfh'::text])))
);


--
-- Name: attendances_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.attendances_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: attendances_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.attendances_id_seq OWNED BY public.attendances.id;


--
-- Name: brands; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.brands (
    id bigint NOT NULL,
    name text NOT NULL,
    description text DEFAULT ''::text NOT NULL,
    is_active boolean DEFAULT true NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT brands_name_check CHECK ((btrim(name) <> ''::text))
);


--
-- Name: brands_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.brands_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: brands_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.brands_id_seq OWNED BY public.brands.id;


--
-- Name: buyer_addresses; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.buyer_addresses (
    id bigint NOT NULL,
    user_id bigint NOT NULL,
    label character varying(100) NOT NULL,
    contact_name character varying(255) NOT NULL,
    phone character varying(50) DEFAULT ''::character varying NOT NULL,
    line1 text NOT NULL,
    line2 text,
    city character varying(150) DEFAULT ''::character varying NOT NULL,
    province character varying(150),
    postal_code character varying(20) DEFAULT ''::character varying NOT NULL,
    country character varying(100) DEFAULT 'Indonesia'::character varying NOT NULL,
    latitude double precision,
    longitude double precision,
    is_default_shipping boolean DEFAULT false NOT NULL,
    is_default_billing boolean DEFAULT false NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: buyer_addresses_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.buyer_addresses_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: buyer_addresses_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.buyer_addresses_id_seq OWNED BY public.buyer_addresses.id;


--
-- Name: cart_items; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.cart_items (
    id bigint NOT NULL,
    cart_id bigint NOT NULL,
    product_id bigint NOT NULL,
    quantity numeric(12,4) NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT cart_items_quantity_check CHECK ((quantity > (0)::numeric))
);


--
-- Name: cart_items_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.cart_items_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: cart_items_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.cart_items_id_seq OWNED BY public.cart_items.id;


--
-- Name: carts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.carts (
    id bigint NOT NULL,
    user_id bigint NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: carts_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.carts_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: carts_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.carts_id_seq OWNED BY public.carts.id;


--
-- Name: cash_accounts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.cash_accounts (
    id bigint NOT NULL,
    name character varying(100) NOT NULL,
    account_type text NOT NULL,
    bank_name character varying(100),
    bank_account_number character varying(50),
    is_active boolean DEFAULT true NOT NULL,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT cash_accounts_account_type_check CHECK ((account_type = ANY (ARRAY['cash'::text, 'bank'::text])))
);


--
-- Name: cash_accounts_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.cash_accounts_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: cash_accounts_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.cash_accounts_id_seq OWNED BY public.cash_accounts.id;


--
-- Name: cashflows; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.cashflows (
    id bigint NOT NULL,
    transaction_number character varying(50) NOT NULL,
    type text NOT NULL,
    category text NOT NULL,
    transaction_date date NOT NULL,
    amount numeric(15,2) DEFAULT 0 NOT NULL,
    description text,
    reference_type text,
    reference_id bigint,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    reversal_of bigint,
    account_id bigint,
    counterpart_account_id bigint,
    flow_type text,
    payment_method character varying(30),
    attachment_key character varying(255),
    attachment_filename character varying(255),
    attachment_content_type character varying(100),
    attachment_size bigint,
    attachment_uploaded_by bigint,
    attachment_uploaded_at timestamp with time zone,
    store_id bigint,
    CONSTRAINT cashflows_category_check CHECK ((category = ANY (ARRAY['sales'::text, 'purchase'::text, 'salary'::text, 'operational'::text, 'asset'::text, 'other'::text]))),
    CONSTRAINT cashflows_flow_type_check CHECK ((flow_type = ANY (ARRAY['operating'::text, 'investing'::text, 'financing'::text]))),
    CONSTRAINT cashflows_type_check CHECK ((type = ANY (ARRAY['income'::text, 'expense'::text])))
);


--
-- Name: cashflows_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.cashflows_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: cashflows_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.cashflows_id_seq OWNED BY public.cashflows.id;


--
-- Name: cashier_drawer_entries; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.cashier_drawer_entries (
    id bigint NOT NULL,
    shift_id bigint NOT NULL,
    type text NOT NULL,
    amount numeric(15,2) NOT NULL,
    notes text,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT cashier_drawer_entries_amount_check CHECK ((amount > (0)::numeric)),
    CONSTRAINT cashier_drawer_entries_type_check CHECK ((type = ANY (ARRAY['cash_in'::text, 'cash_out'::text])))
);


--
-- Name: cashier_drawer_entries_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.cashier_drawer_entries_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: cashier_drawer_entries_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.cashier_drawer_entries_id_seq OWNED BY public.cashier_drawer_entries.id;


--
-- Name: cashier_shift_closures; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.cashier_shift_closures (
    id bigint NOT NULL,
    shift_id bigint NOT NULL,
    expected_cash numeric(18,2) NOT NULL,
    actual_cash numeric(18,2) NOT NULL,
    difference numeric(18,2) NOT NULL,
    actor_id bigint NOT NULL,
    reason text DEFAULT ''::text NOT NULL,
    override boolean DEFAULT false NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT cashier_shift_closures_actual_cash_check CHECK ((actual_cash >= (0)::numeric)),
    CONSTRAINT cashier_shift_closures_difference_check CHECK ((difference = (actual_cash - expected_cash))),
    CONSTRAINT cashier_shift_closures_override_check CHECK (((difference = (0)::numeric) OR override)),
    CONSTRAINT cashier_shift_closures_reason_check CHECK (((NOT override) OR (length(btrim(reason)) > 0)))
);


--
-- Name: cashier_shift_closures_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.cashier_shift_closures_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: cashier_shift_closures_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.cashier_shift_closures_id_seq OWNED BY public.cashier_shift_closures.id;


--
-- Name: cashier_shifts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.cashier_shifts (
    id bigint NOT NULL,
    shift_number text NOT NULL,
    cashier_id bigint NOT NULL,
    status text DEFAULT 'open'::text NOT NULL,
    opened_at timestamp with time zone DEFAULT now() NOT NULL,
    opening_cash numeric(15,2) DEFAULT 0 NOT NULL,
    closed_at timestamp with time zone,
    actual_cash numeric(15,2),
    variance numeric(15,2),
    notes text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    register_id bigint,
    store_id bigint,
    CONSTRAINT cashier_shifts_opening_cash_check CHECK ((opening_cash >= (0)::numeric)),
    CONSTRAINT cashier_shifts_status_check CHECK ((status = ANY (ARRAY['open'::text, 'closed'::text])))
);


--
-- Name: cashier_shifts_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.cashier_shifts_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: cashier_shifts_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.cashier_shifts_id_seq OWNED BY public.cashier_shifts.id;


--
-- Name: categories; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.categories (
    id bigint NOT NULL,
    name character varying(100) NOT NULL,
    description text,
    is_active boolean DEFAULT true NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: categories_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.categories_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: categories_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.categories_id_seq OWNED BY public.categories.id;


--
-- Name: checkout_receipts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.checkout_receipts (
    user_id bigint NOT NULL,
    idempotency_key character varying(255) NOT NULL,
    fingerprint character(64) NOT NULL,
    sales_order_id bigint NOT NULL,
    response jsonb NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: customers; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.customers (
    id bigint NOT NULL,
    code character varying(30) NOT NULL,
    name character varying(255) NOT NULL,
    contact_person character varying(255),
    phone character varying(20),
    email character varying(255),
    address text,
    city character varying(100),
    tax_number character varying(50),
    credit_limit numeric(15,2) DEFAULT 0 NOT NULL,
    payment_terms integer DEFAULT 30 NOT NULL,
    customer_type text DEFAULT 'retail'::text NOT NULL,
    assigned_sales_id bigint,
    is_active boolean DEFAULT true NOT NULL,
    deleted_at timestamp with time zone,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    user_id bigint,
    is_ecommerce_admin boolean DEFAULT false NOT NULL,
    latitude numeric(10,7),
    longitude numeric(11,7),
    delivery_note text,
    kecamatan character varying(100),
    kelurahan character varying(100),
    desa character varying(100),
    website text,
    billing_address_id bigint,
    shipping_address_id bigint,
    CONSTRAINT customers_customer_type_check CHECK ((customer_type = ANY (ARRAY['retail'::text, 'wholesale'::text, 'distributor'::text]))),
    CONSTRAINT customers_lat_check CHECK (((latitude IS NULL) OR ((latitude >= ('-90'::integer)::numeric) AND (latitude <= (90)::numeric)))),
    CONSTRAINT customers_lng_check CHECK (((longitude IS NULL) OR ((longitude >= ('-180'::integer)::numeric) AND (longitude <= (180)::numeric))))
);


--
-- Name: customers_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.customers_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: customers_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.customers_id_seq OWNED BY public.customers.id;


--
-- Name: delivery_order_items; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.delivery_order_items (
    id bigint NOT NULL,
    delivery_order_id bigint NOT NULL,
    product_id bigint NOT NULL,
    requested_quantity numeric(12,2) NOT NULL,
    shipped_quantity numeric(12,2) DEFAULT 0 NOT NULL,
    delivered_quantity numeric(12,2) DEFAULT 0 NOT NULL,
    remaining_quantity numeric(12,2) NOT NULL,
    CONSTRAINT delivery_order_items_delivered_quantity_check CHECK ((delivered_quantity >= (0)::numeric)),
    CONSTRAINT delivery_order_items_remaining_quantity_check CHECK ((remaining_quantity >= (0)::numeric)),
    CONSTRAINT delivery_order_items_requested_quantity_check CHECK ((requested_quantity > (0)::numeric)),
    CONSTRAINT delivery_order_items_shipped_quantity_check CHECK ((shipped_quantity >= (0)::numeric))
);


--
-- Name: delivery_order_items_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.delivery_order_items_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: delivery_order_items_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.delivery_order_items_id_seq OWNED BY public.delivery_order_items.id;


--
-- Name: delivery_orders; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.delivery_orders (
    id bigint NOT NULL,
    do_number text NOT NULL,
    sales_order_id bigint NOT NULL,
    customer_id bigint NOT NULL,
    warehouse_id bigint NOT NULL,
    do_date date NOT NULL,
    priority text DEFAULT 'normal'::text NOT NULL,
    status text DEFAULT 'draft'::text NOT NULL,
    requested_quantity numeric(12,2) DEFAULT 0 NOT NULL,
    shipped_quantity numeric(12,2) DEFAULT 0 NOT NULL,
    delivered_quantity numeric(12,2) DEFAULT 0 NOT NULL,
    remaining_quantity numeric(12,2) DEFAULT 0 NOT NULL,
    notes text,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    proof_photo_url text,
    recipient_name text,
    CONSTRAINT delivery_orders_delivered_quantity_check CHECK ((delivered_quantity >= (0)::numeric)),
    CONSTRAINT delivery_orders_priority_check CHECK ((priority = ANY (ARRAY['urgent'::text, 'high'::text, 'normal'::text, 'low'::text]))),
    CONSTRAINT delivery_orders_remaining_quantity_check CHECK ((remaining_quantity >= (0)::numeric)),
    CONSTRAINT delivery_orders_requested_quantity_check CHECK ((requested_quantity >= (0)::numeric)),
    CONSTRAINT delivery_orders_shipped_quantity_check CHECK ((shipped_quantity >= (0)::numeric)),
    CONSTRAINT delivery_orders_status_check CHECK ((status = ANY (ARRAY['draft'::text, 'approved'::text, 'partially_fulfilled'::text, 'ready'::text, 'in_transit'::text, 'delivered'::text, 'completed'::text, 'cancelled'::text])))
);


--
-- Name: delivery_orders_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.delivery_orders_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: delivery_orders_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.delivery_orders_id_seq OWNED BY public.delivery_orders.id;


--
-- Name: delivery_status_history; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.delivery_status_history (
    id bigint NOT NULL,
    delivery_order_id bigint NOT NULL,
    from_status text NOT NULL,
    to_status text NOT NULL,
    reason text DEFAULT ''::text NOT NULL,
    reference_type text,
    reference_id bigint,
    changed_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT delivery_status_history_from_status_check CHECK ((from_status = ANY (ARRAY['draft'::text, 'approved'::text, 'partially_fulfilled'::text, 'ready'::text, 'in_transit'::text, 'delivered'::text, 'completed'::text, 'cancelled'::text]))),
    CONSTRAINT delivery_status_history_to_status_check CHECK ((to_status = ANY (ARRAY['draft'::text, 'approved'::text, 'partially_fulfilled'::text, 'ready'::text, 'in_transit'::text, 'delivered'::text, 'completed'::text, 'cancelled'::text])))
);


--
-- Name: delivery_status_history_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.delivery_status_history_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: delivery_status_history_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.delivery_status_history_id_seq OWNED BY public.delivery_status_history.id;


--
-- Name: dispatches; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.dispatches (
    id bigint NOT NULL,
    delivery_order_id bigint NOT NULL,
    shipment_id bigint NOT NULL,
    fleet_id bigint NOT NULL,
    priority text DEFAULT 'normal'::text NOT NULL,
    queue_order integer DEFAULT 0 NOT NULL,
    driver_id bigint,
    scheduled_for timestamp with time zone,
    status text DEFAULT 'assigned'::text NOT NULL,
    dispatched_at timestamp with time zone,
    dispatcher_id bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT dispatches_priority_check CHECK ((priority = ANY (ARRAY['urgent'::text, 'high'::text, 'normal'::text, 'low'::text]))),
    CONSTRAINT dispatches_status_check CHECK ((status = ANY (ARRAY['queued'::text, 'assigned'::text, 'dispatched'::text, 'cancelled'::text])))
);


--
-- Name: dispatches_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.dispatches_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: dispatches_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.dispatches_id_seq OWNED BY public.dispatches.id;


--
-- Name: document_number_sequences; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.document_number_sequences (
    prefix text NOT NULL,
    doc_date date NOT NULL,
    counter bigint DEFAULT 0 NOT NULL
);


--
-- Name: email_verification_codes; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.email_verification_codes (
    email character varying(255) NOT NULL,
    purpose text DEFAULT 'register'::text NOT NULL,
    code_hash character varying(255) NOT NULL,
    attempts integer DEFAULT 0 NOT NULL,
    expires_at timestamp with time zone NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: employees; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.employees (
    id bigint NOT NULL,
    employee_number character varying(30) NOT NULL,
    user_id bigint,
    name character varying(255) NOT NULL,
    nik character varying(20),
    department text DEFAULT 'operations'::text NOT NULL,
    "position" character varying(255),
    employment_type text DEFAULT 'permanent'::text NOT NULL,
    join_date date,
    end_date date,
    basic_salary numeric(15,2) DEFAULT 0 NOT NULL,
    phone character varying(20),
    email character varying(255),
    address text,
    city character varying(100),
    bank_name character varying(100),
    bank_account character varying(50),
    bank_account_name character varying(255),
    photo character varying(255),
    is_active boolean DEFAULT true NOT NULL,
    deleted_at timestamp with time zone,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    leave_balance numeric DEFAULT 12 NOT NULL,
    leave_used numeric DEFAULT 0 NOT NULL,
    job_level character varying(100) DEFAULT 'staff'::character varying NOT NULL,
    allowance numeric(15,2) DEFAULT 0 NOT NULL,
    npwp character varying(30),
    bpjs_ketenagakerjaan_no character varying(50),
    bpjs_kesehatan_no character varying(50),
    CONSTRAINT employees_department_check CHECK ((department = ANY (ARRAY['management'::text, 'sales'::text, 'finance'::text, 'warehouse'::text, 'hr'::text, 'it'::text, 'operations'::text]))),
    CONSTRAINT employees_employment_type_check CHECK ((employment_type = ANY (ARRAY['permanent'::text, 'contract'::text, 'freelance'::text, 'intern'::text])))
);


--
-- Name: employees_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.employees_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: employees_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.employees_id_seq OWNED BY public.employees.id;


--
-- Name: fleet; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.fleet (
    id bigint NOT NULL,
    plate_number text NOT NULL,
    vehicle_name text NOT NULL,
    vehicle_type text,
    capacity_weight numeric(15,2),
    capacity_volume numeric(15,2),
    is_active boolean DEFAULT true NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: fleet_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.fleet_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: fleet_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.fleet_id_seq OWNED BY public.fleet.id;


--
-- Name: galon_transactions; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.galon_transactions (
    id bigint NOT NULL,
    transaction_number text NOT NULL,
    customer_id bigint NOT NULL,
    type text NOT NULL,
    fulfillment_mode text NOT NULL,
    product_id bigint,
    quantity numeric(12,2) NOT NULL,
    unit_price numeric(12,2) DEFAULT 0 NOT NULL,
    deposit_amount numeric(12,2) DEFAULT 0 NOT NULL,
    status text DEFAULT 'pending'::text NOT NULL,
    notes text,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    loan_amount numeric DEFAULT 0 NOT NULL,
    loan_returned boolean DEFAULT false NOT NULL,
    store_id bigint,
    gallon_code text,
    CONSTRAINT galon_transactions_fulfillment_mode_check CHECK ((fulfillment_mode = ANY (ARRAY['pickup'::text, 'delivery'::text]))),
    CONSTRAINT galon_transactions_quantity_check CHECK ((quantity > (0)::numeric)),
    CONSTRAINT galon_transactions_status_check CHECK ((status = ANY (ARRAY['pending'::text, 'completed'::text, 'cancelled'::text]))),
    CONSTRAINT galon_transactions_type_check CHECK ((type = ANY (ARRAY['refill'::text, 'buy_galon'::text, 'buy_galon_plus_contents'::text, 'borrow_galon'::text])))
);


--
-- Name: galon_transactions_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.galon_transactions_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: galon_transactions_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.galon_transactions_id_seq OWNED BY public.galon_transactions.id;


--
-- Name: goods_receipt_items; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.goods_receipt_items (
    id bigint NOT NULL,
    goods_receipt_id bigint NOT NULL,
    purchase_order_item_id bigint,
    product_id bigint NOT NULL,
    quantity_ordered numeric(12,4) DEFAULT 0 NOT NULL,
    quantity_received numeric(12,4) DEFAULT 0 NOT NULL,
    batch_number character varying(50),
    expired_date date,
    quantity_rejected numeric(14,4) DEFAULT 0 NOT NULL,
    defect_notes text
);


--
-- Name: goods_receipt_items_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.goods_receipt_items_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: goods_receipt_items_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.goods_receipt_items_id_seq OWNED BY public.goods_receipt_items.id;


--
-- Name: goods_receipts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.goods_receipts (
    id bigint NOT NULL,
    gr_number character varying(50) NOT NULL,
    purchase_order_id bigint NOT NULL,
    warehouse_id bigint NOT NULL,
    received_by bigint,
    received_date date NOT NULL,
    notes text,
    status text DEFAULT 'draft'::text NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT goods_receipts_status_check CHECK ((status = ANY (ARRAY['draft'::text, 'confirmed'::text, 'cancelled'::text])))
);


--
-- Name: goods_receipts_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.goods_receipts_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: goods_receipts_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.goods_receipts_id_seq OWNED BY public.goods_receipts.id;


--
-- Name: invoices; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.invoices (
    id bigint NOT NULL,
    invoice_number character varying(50) NOT NULL,
    sales_order_id bigint,
    customer_id bigint NOT NULL,
    invoice_date date NOT NULL,
    due_date date NOT NULL,
    status text DEFAULT 'unpaid'::text NOT NULL,
    subtotal numeric(15,2) DEFAULT 0 NOT NULL,
    tax_amount numeric(15,2) DEFAULT 0 NOT NULL,
    total_amount numeric(15,2) DEFAULT 0 NOT NULL,
    paid_amount numeric(15,2) DEFAULT 0 NOT NULL,
    remaining_amount numeric(15,2) DEFAULT 0 NOT NULL,
    notes text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    snap_order_ref text,
    snap_last_checked_at timestamp with time zone,
    gateway_transaction_id text,
    gateway_expires_at timestamp with time zone,
    CONSTRAINT invoices_status_check CHECK ((status = ANY (ARRAY['unpaid'::text, 'partial'::text, 'paid'::text, 'overdue'::text, 'cancelled'::text])))
);


--
-- Name: invoices_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.invoices_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: invoices_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.invoices_id_seq OWNED BY public.invoices.id;


--
-- Name: journal_entries; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.journal_entries (
    id bigint NOT NULL,
    journal_number character varying(50) NOT NULL,
    journal_type text NOT NULL,
    entry_date date NOT NULL,
    reference character varying(100),
    description text,
    status text DEFAULT 'draft'::text NOT NULL,
    store_id bigint,
    total_debit numeric(15,2) DEFAULT 0 NOT NULL,
    total_credit numeric(15,2) DEFAULT 0 NOT NULL,
    created_by bigint,
    posted_by bigint,
    posted_at timestamp with time zone,
    reversed_at timestamp with time zone,
    reversal_of bigint,
    reversal_entry_id bigint,
    source_type character varying(50),
    source_id bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT journal_entries_journal_type_check CHECK ((journal_type = ANY (ARRAY['general'::text, 'cash_disbursement'::text, 'cash_receipt'::text, 'bank_disbursement'::text, 'bank_receipt'::text, 'customer_deposit_receipt'::text, 'customer_deposit_usage'::text]))),
    CONSTRAINT journal_entries_status_check CHECK ((status = ANY (ARRAY['draft'::text, 'posted'::text, 'voided'::text, 'reversed'::text])))
);


--
-- Name: journal_entries_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.journal_entries_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: journal_entries_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.journal_entries_id_seq OWNED BY public.journal_entries.id;


--
-- Name: journal_lines; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.journal_lines (
    id bigint NOT NULL,
    journal_entry_id bigint NOT NULL,
    account_id bigint NOT NULL,
    department_id bigint,
    debit numeric(15,2) DEFAULT 0 NOT NULL,
    credit numeric(15,2) DEFAULT 0 NOT NULL,
    description text,
    CONSTRAINT journal_lines_credit_check CHECK ((credit >= (0)::numeric)),
    CONSTRAINT journal_lines_debit_check CHECK ((debit >= (0)::numeric))
);


--
-- Name: journal_lines_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.journal_lines_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: journal_lines_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.journal_lines_id_seq OWNED BY public.journal_lines.id;


--
-- Name: leaves; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.leaves (
    id bigint NOT NULL,
    employee_id bigint NOT NULL,
    leave_type text NOT NULL,
    start_date date NOT NULL,
    end_date date NOT NULL,
    total_days integer DEFAULT 0 NOT NULL,
    reason text,
    status text DEFAULT 'pending'::text NOT NULL,
    approved_by bigint,
    approved_at timestamp with time zone,
    notes text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT leaves_leave_type_check CHECK ((leave_type = ANY (ARRAY['annual'::text, 'sick'::text, 'maternity'::text, 'paternity'::text, 'emergency'::text, 'unpaid'::text]))),
    CONSTRAINT leaves_status_check CHECK ((status = ANY (ARRAY['pending'::text, 'approved'::text, 'rejected'::text, 'cancelled'::text])))
);


--
-- Name: leaves_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.leaves_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: leaves_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.leaves_id_seq OWNED BY public.leaves.id;


--
-- Name: lhpp_group_history; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.lhpp_group_history (
    id bigint NOT NULL,
    delivery_order_id bigint,
    action text NOT NULL,
    from_group_id bigint,
    to_group_id bigint,
    from_driver_id bigint,
    to_driver_id bigint,
    reason text DEFAULT ''::text NOT NULL,
    changed_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT lhpp_group_history_action_check CHECK ((action = ANY (ARRAY['created'::text, 'merged'::text, 'split'::text, 'voided'::text, 'driver_changed'::text, 'assigned'::text])))
);


--
-- Name: lhpp_group_history_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.lhpp_group_history_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: lhpp_group_history_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.lhpp_group_history_id_seq OWNED BY public.lhpp_group_history.id;


--
-- Name: lhpp_group_items; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.lhpp_group_items (
    id bigint NOT NULL,
    group_id bigint NOT NULL,
    delivery_order_id bigint NOT NULL,
    added_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: lhpp_group_items_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.lhpp_group_items_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: lhpp_group_items_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.lhpp_group_items_id_seq OWNED BY public.lhpp_group_items.id;


--
-- Name: lhpp_groups; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.lhpp_groups (
    id bigint NOT NULL,
    lhpp_number text NOT NULL,
    driver_id bigint NOT NULL,
    lhpp_date date NOT NULL,
    status text DEFAULT 'active'::text NOT NULL,
    voided_at timestamp with time zone,
    voided_by bigint,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    assigned_to bigint,
    assigned_at timestamp with time zone,
    CONSTRAINT lhpp_groups_status_check CHECK ((status = ANY (ARRAY['active'::text, 'voided'::text]))),
    CONSTRAINT lhpp_groups_status_voided_at_check CHECK (((status = 'voided'::text) = (voided_at IS NOT NULL)))
);


--
-- Name: lhpp_groups_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.lhpp_groups_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: lhpp_groups_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.lhpp_groups_id_seq OWNED BY public.lhpp_groups.id;


--
-- Name: membership_tier_config_history; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.membership_tier_config_history (
    id bigint NOT NULL,
    membership_tier_id bigint NOT NULL,
    from_discount_type text,
    from_discount_value numeric(14,2),
    to_discount_type text NOT NULL,
    to_discount_value numeric(14,2) NOT NULL,
    reason text,
    changed_by bigint,
    changed_at timestamp with time zone DEFAULT now() NOT NULL,
    from_min_orders integer,
    to_min_orders integer,
    from_min_spend numeric(14,2),
    to_min_spend numeric(14,2)
);


--
-- Name: membership_tier_config_history_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.membership_tier_config_history_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: membership_tier_config_history_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.membership_tier_config_history_id_seq OWNED BY public.membership_tier_config_history.id;


--
-- Name: membership_tier_history; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.membership_tier_history (
    id bigint NOT NULL,
    membership_id bigint NOT NULL,
    from_tier text,
    to_tier text NOT NULL,
    reason text DEFAULT ''::text NOT NULL,
    changed_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT membership_tier_history_check CHECK (((from_tier IS NULL) OR (from_tier <> to_tier))),
    CONSTRAINT membership_tier_history_from_tier_check CHECK (((from_tier IS NULL) OR (from_tier = ANY (ARRAY['bronze'::text, 'silver'::text, 'gold'::text, 'platinum'::text])))),
    CONSTRAINT membership_tier_history_to_tier_check CHECK ((to_tier = ANY (ARRAY['bronze'::text, 'silver'::text, 'gold'::text, 'platinum'::text])))
);


--
-- Name: membership_tier_history_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.membership_tier_history_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: membership_tier_history_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.membership_tier_history_id_seq OWNED BY public.membership_tier_history.id;


--
-- Name: membership_tiers; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.membership_tiers (
    id bigint NOT NULL,
    code text NOT NULL,
    name text NOT NULL,
    discount_type text DEFAULT 'percentage'::text NOT NULL,
    discount_value numeric(14,2) DEFAULT 0 NOT NULL,
    is_active boolean DEFAULT true NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    min_orders integer DEFAULT 0 NOT NULL,
    min_spend numeric(14,2) DEFAULT 0 NOT NULL,
    CONSTRAINT membership_tiers_discount_type_check CHECK ((discount_type = ANY (ARRAY['percentage'::text, 'fixed'::text])))
);


--
-- Name: membership_tiers_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.membership_tiers_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: membership_tiers_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.membership_tiers_id_seq OWNED BY public.membership_tiers.id;


--
-- Name: memberships; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.memberships (
    id bigint NOT NULL,
    member_number text NOT NULL,
    customer_id bigint NOT NULL,
    tier text NOT NULL,
    joined_date date NOT NULL,
    is_active boolean DEFAULT true NOT NULL,
    notes text,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    points bigint DEFAULT 0 NOT NULL,
    CONSTRAINT memberships_tier_check CHECK ((tier = ANY (ARRAY['bronze'::text, 'silver'::text, 'gold'::text, 'platinum'::text])))
);


--
-- Name: memberships_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.memberships_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: memberships_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.memberships_id_seq OWNED BY public.memberships.id;


--
-- Name: migrations; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.migrations (
    id bigint NOT NULL,
    migration character varying(255) NOT NULL,
    batch integer NOT NULL
);


--
-- Name: migrations_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.migrations_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: migrations_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.migrations_id_seq OWNED BY public.migrations.id;


--
-- Name: password_reset_tokens; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.password_reset_tokens (
    email character varying(255) NOT NULL,
    token character varying(255) NOT NULL,
    created_at timestamp with time zone
);


--
-- Name: payment_voucher_lines; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.payment_voucher_lines (
    id bigint NOT NULL,
    voucher_id bigint NOT NULL,
    account_id bigint NOT NULL,
    description text,
    amount numeric(15,2) NOT NULL,
    reference character varying(100),
    CONSTRAINT payment_voucher_lines_amount_check CHECK ((amount > (0)::numeric))
);


--
-- Name: payment_voucher_lines_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.payment_voucher_lines_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: payment_voucher_lines_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.payment_voucher_lines_id_seq OWNED BY public.payment_voucher_lines.id;


--
-- Name: payment_vouchers; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.payment_vouchers (
    id bigint NOT NULL,
    voucher_number character varying(50) NOT NULL,
    voucher_date date NOT NULL,
    account_id bigint NOT NULL,
    payee character varying(200) NOT NULL,
    payment_method character varying(30) NOT NULL,
    reference character varying(100),
    description text,
    total_amount numeric(15,2) DEFAULT 0 NOT NULL,
    status text DEFAULT 'draft'::text NOT NULL,
    attachment_key character varying(255),
    created_by bigint,
    approved_by bigint,
    approved_at timestamp with time zone,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT payment_vouchers_status_check CHECK ((status = ANY (ARRAY['draft'::text, 'posted'::text, 'voided'::text])))
);


--
-- Name: payment_vouchers_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.payment_vouchers_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: payment_vouchers_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.payment_vouchers_id_seq OWNED BY public.payment_vouchers.id;


--
-- Name: payments; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.payments (
    id bigint NOT NULL,
    payment_number character varying(50) NOT NULL,
    payable_type text NOT NULL,
    payable_id bigint NOT NULL,
    payment_date date NOT NULL,
    amount numeric(15,2) DEFAULT 0 NOT NULL,
    payment_method text NOT NULL,
    bank_name character varying(100),
    bank_account character varying(50),
    reference_number character varying(100),
    notes text,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    proof_url text,
    deposit_id bigint,
    gateway text DEFAULT ''::text NOT NULL,
    gateway_txn_id text,
    gateway_status text,
    CONSTRAINT payments_payment_method_check CHECK ((payment_method = ANY (ARRAY['cash'::text, 'transfer'::text, 'giro'::text, 'cheque'::text, 'qris'::text, 'kartu'::text])))
);


--
-- Name: payments_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.payments_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: payments_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.payments_id_seq OWNED BY public.payments.id;


--
-- Name: payrolls; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.payrolls (
    id bigint NOT NULL,
    payroll_number character varying(50) NOT NULL,
    employee_id bigint NOT NULL,
    period_month smallint NOT NULL,
    period_year smallint NOT NULL,
    basic_salary numeric(15,2) DEFAULT 0 NOT NULL,
    allowances numeric(15,2) DEFAULT 0 NOT NULL,
    overtime_pay numeric(15,2) DEFAULT 0 NOT NULL,
    bonus numeric(15,2) DEFAULT 0 NOT NULL,
    deductions numeric(15,2) DEFAULT 0 NOT NULL,
    bpjs_ketenagakerjaan numeric(15,2) DEFAULT 0 NOT NULL,
    bpjs_kesehatan numeric(15,2) DEFAULT 0 NOT NULL,
    pph21 numeric(15,2) DEFAULT 0 NOT NULL,
    net_salary numeric(15,2) DEFAULT 0 NOT NULL,
    payment_date date,
    status text DEFAULT 'draft'::text NOT NULL,
    notes text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT payrolls_status_check CHECK ((status = ANY (ARRAY['draft'::text, 'approved'::text, 'paid'::text])))
);


--
-- Name: payrolls_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.payrolls_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: payrolls_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.payrolls_id_seq OWNED BY public.payrolls.id;


--
-- Name: performances; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.performances (
    id bigint NOT NULL,
    employee_id bigint NOT NULL,
    evaluator_id bigint,
    period_month smallint NOT NULL,
    period_year smallint NOT NULL,
    kpi_score numeric(5,2),
    attitude_score numeric(5,2),
    teamwork_score numeric(5,2),
    achievement_score numeric(5,2),
    total_score numeric(5,2),
    grade text,
    achievements text,
    improvements text,
    notes text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT performances_grade_check CHECK ((grade = ANY (ARRAY['A'::text, 'B'::text, 'C'::text, 'D'::text])))
);


--
-- Name: performances_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.performances_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: performances_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.performances_id_seq OWNED BY public.performances.id;


--
-- Name: personal_access_tokens; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.personal_access_tokens (
    id bigint NOT NULL,
    tokenable_type text NOT NULL,
    tokenable_id bigint NOT NULL,
    name character varying(255) NOT NULL,
    token character varying(64) NOT NULL,
    abilities text,
    last_used_at timestamp with time zone,
    expires_at timestamp with time zone DEFAULT now() NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: personal_access_tokens_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.personal_access_tokens_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: personal_access_tokens_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.personal_access_tokens_id_seq OWNED BY public.personal_access_tokens.id;


--
-- Name: product_barcodes; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.product_barcodes (
    id bigint NOT NULL,
    product_id bigint NOT NULL,
    product_unit_id bigint,
    barcode text NOT NULL,
    is_primary boolean DEFAULT false NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT product_barcodes_barcode_check CHECK ((btrim(barcode) <> ''::text))
);


--
-- Name: product_barcodes_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.product_barcodes_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: product_barcodes_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.product_barcodes_id_seq OWNED BY public.product_barcodes.id;


--
-- Name: product_units; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.product_units (
    id bigint NOT NULL,
    product_id bigint NOT NULL,
    unit_id bigint NOT NULL,
    conversion_factor numeric(14,4) DEFAULT 1 NOT NULL,
    selling_price numeric(15,2),
    min_purchase numeric(12,4) DEFAULT 1 NOT NULL,
    is_base boolean DEFAULT false NOT NULL,
    is_active boolean DEFAULT true NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT product_units_base_factor_check CHECK (((NOT is_base) OR (conversion_factor = (1)::numeric))),
    CONSTRAINT product_units_conversion_factor_check CHECK ((conversion_factor > (0)::numeric)),
    CONSTRAINT product_units_min_purchase_check CHECK ((min_purchase > (0)::numeric)),
    CONSTRAINT product_units_selling_price_check CHECK (((selling_price IS NULL) OR (selling_price >= (0)::numeric)))
);


--
-- Name: product_units_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.product_units_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: product_units_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.product_units_id_seq OWNED BY public.product_units.id;


--
-- Name: products; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.products (
    id bigint NOT NULL,
    code character varying(50) NOT NULL,
    name character varying(200) NOT NULL,
    description text,
    category_id bigint,
    unit_id bigint,
    purchase_price numeric(15,2) DEFAULT 0 NOT NULL,
    selling_price numeric(15,2) DEFAULT 0 NOT NULL,
    current_stock integer DEFAULT 0 NOT NULL,
    min_stock numeric(12,4) DEFAULT 0 NOT NULL,
    is_active boolean DEFAULT true NOT NULL,
    image character varying(255),
    deleted_at timestamp with time zone,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    brand_id bigint,
    is_featured boolean DEFAULT false NOT NULL
);


--
-- Name: products_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.products_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: products_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.products_id_seq OWNED BY public.products.id;


--
-- Name: purchase_order_items; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.purchase_order_items (
    id bigint NOT NULL,
    purchase_order_id bigint NOT NULL,
    product_id bigint NOT NULL,
    quantity numeric(12,4) DEFAULT 0 NOT NULL,
    received_quantity numeric(12,4) DEFAULT 0 NOT NULL,
    unit_price numeric(15,2) DEFAULT 0 NOT NULL,
    discount numeric(15,2) DEFAULT 0 NOT NULL,
    subtotal numeric(15,2) DEFAULT 0 NOT NULL
);


--
-- Name: purchase_order_items_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.purchase_order_items_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: purchase_order_items_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.purchase_order_items_id_seq OWNED BY public.purchase_order_items.id;


--
-- Name: purchase_orders; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.purchase_orders (
    id bigint NOT NULL,
    po_number character varying(50) NOT NULL,
    supplier_id bigint NOT NULL,
    warehouse_id bigint NOT NULL,
    created_by bigint,
    order_date date NOT NULL,
    expected_date date,
    due_date date,
    status text DEFAULT 'draft'::text NOT NULL,
    subtotal numeric(15,2) DEFAULT 0 NOT NULL,
    tax_amount numeric(15,2) DEFAULT 0 NOT NULL,
    discount_amount numeric(15,2) DEFAULT 0 NOT NULL,
    total_amount numeric(15,2) DEFAULT 0 NOT NULL,
    paid_amount numeric(15,2) DEFAULT 0 NOT NULL,
    remaining_amount numeric(15,2) DEFAULT 0 NOT NULL,
    notes text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    approved_by bigint,
    approved_at timestamp with time zone,
    printed_at timestamp with time zone,
    printed_by bigint,
    print_count integer DEFAULT 0 NOT NULL,
    CONSTRAINT purchase_orders_status_check CHECK ((status = ANY (ARRAY['draft'::text, 'approved'::text, 'sent'::text, 'partial'::text, 'received'::text, 'paid'::text, 'cancelled'::text])))
);


--
-- Name: purchase_orders_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.purchase_orders_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: purchase_orders_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.purchase_orders_id_seq OWNED BY public.purchase_orders.id;


--
-- Name: purchase_requisition_items; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.purchase_requisition_items (
    id bigint NOT NULL,
    requisition_id bigint NOT NULL,
    product_id bigint NOT NULL,
    quantity numeric(15,4) NOT NULL,
    note text,
    CONSTRAINT purchase_requisition_items_qty_check CHECK ((quantity > (0)::numeric))
);


--
-- Name: purchase_requisition_items_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.purchase_requisition_items_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: purchase_requisition_items_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.purchase_requisition_items_id_seq OWNED BY public.purchase_requisition_items.id;


--
-- Name: purchase_requisitions; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.purchase_requisitions (
    id bigint NOT NULL,
    requisition_number text NOT NULL,
    store_id bigint NOT NULL,
    warehouse_id bigint,
    requested_by bigint NOT NULL,
    status text DEFAULT 'pending'::text NOT NULL,
    po_id bigint,
    reviewed_by bigint,
    reviewed_at timestamp with time zone,
    review_note text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT purchase_requisitions_status_check CHECK ((status = ANY (ARRAY['pending'::text, 'reviewed'::text, 'rejected'::text])))
);


--
-- Name: purchase_requisitions_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.purchase_requisitions_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: purchase_requisitions_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.purchase_requisitions_id_seq OWNED BY public.purchase_requisitions.id;


--
-- Name: push_subscriptions; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.push_subscriptions (
    id bigint NOT NULL,
    user_id bigint NOT NULL,
    endpoint text NOT NULL,
    p256dh text DEFAULT ''::text NOT NULL,
    auth text DEFAULT ''::text NOT NULL,
    device_token text DEFAULT ''::text NOT NULL,
    app text DEFAULT 'erp'::text NOT NULL,
    user_agent text DEFAULT ''::text NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: push_subscriptions_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.push_subscriptions_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: push_subscriptions_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.push_subscriptions_id_seq OWNED BY public.push_subscriptions.id;


--
-- Name: report_templates; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.report_templates (
    id bigint NOT NULL,
    report_code character varying(64) NOT NULL,
    version integer DEFAULT 1 NOT NULL,
    name character varying(128) NOT NULL,
    description text,
    template_data jsonb NOT NULL,
    sample_data jsonb,
    status character varying(20) DEFAULT 'draft'::character varying NOT NULL,
    is_default boolean DEFAULT false NOT NULL,
    created_by bigint,
    updated_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: report_templates_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.report_templates_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: report_templates_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.report_templates_id_seq OWNED BY public.report_templates.id;


--
-- Name: role_permissions; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.role_permissions (
    role text NOT NULL,
    permission text NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: roles; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.roles (
    id bigint NOT NULL,
    name character varying(255) NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: roles_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.roles_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: roles_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.roles_id_seq OWNED BY public.roles.id;


--
-- Name: sales_activities; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.sales_activities (
    id bigint NOT NULL,
    sales_id bigint,
    sales_visit_id bigint,
    activity_date date,
    activity_type text NOT NULL,
    description text,
    result text,
    follow_up_date date,
    follow_up_notes text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    customer_id bigint,
    CONSTRAINT sales_activities_activity_type_check CHECK ((activity_type = ANY (ARRAY['call'::text, 'meeting'::text, 'demo'::text, 'proposal'::text, 'negotiation'::text, 'closing'::text, 'follow_up'::text, 'visit'::text, 'order'::text, 'collection'::text, 'note'::text])))
);


--
-- Name: sales_activities_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.sales_activities_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: sales_activities_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.sales_activities_id_seq OWNED BY public.sales_activities.id;


--
-- Name: sales_locations; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.sales_locations (
    id bigint NOT NULL,
    sales_id bigint,
    latitude numeric(10,8),
    longitude numeric(11,8),
    accuracy numeric(8,2),
    speed numeric(8,2),
    heading numeric(8,2),
    recorded_at timestamp with time zone DEFAULT now() NOT NULL,
    battery_level smallint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: sales_locations_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.sales_locations_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: sales_locations_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.sales_locations_id_seq OWNED BY public.sales_locations.id;


--
-- Name: sales_order_items; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.sales_order_items (
    id bigint NOT NULL,
    sales_order_id bigint NOT NULL,
    product_id bigint NOT NULL,
    quantity numeric(12,2) NOT NULL,
    unit_price numeric(15,2) DEFAULT 0 NOT NULL,
    discount_percent numeric(5,2) DEFAULT 0 NOT NULL,
    discount_amount numeric(15,2) DEFAULT 0 NOT NULL,
    subtotal numeric(15,2) DEFAULT 0 NOT NULL,
    product_unit_id bigint,
    unit_id bigint,
    unit_name text DEFAULT ''::text NOT NULL,
    unit_symbol text DEFAULT ''::text NOT NULL,
    conversion_factor numeric(14,4) DEFAULT 1 NOT NULL,
    base_quantity numeric(14,4) DEFAULT 0 NOT NULL,
    min_purchase numeric(12,4) DEFAULT 1 NOT NULL,
    membership_tier text DEFAULT ''::text NOT NULL,
    membership_discount_amount numeric(14,2) DEFAULT 0 NOT NULL,
    CONSTRAINT sales_order_items_base_quantity_check CHECK ((base_quantity >= (0)::numeric)),
    CONSTRAINT sales_order_items_conversion_factor_check CHECK ((conversion_factor > (0)::numeric)),
    CONSTRAINT sales_order_items_min_purchase_check CHECK ((min_purchase > (0)::numeric))
);


--
-- Name: sales_order_items_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.sales_order_items_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: sales_order_items_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.sales_order_items_id_seq OWNED BY public.sales_order_items.id;


--
-- Name: sales_order_status_history; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.sales_order_status_history (
    id bigint NOT NULL,
    sales_order_id bigint NOT NULL,
    from_status text NOT NULL,
    to_status text NOT NULL,
    reason text NOT NULL,
    reference_type text,
    reference_id bigint,
    changed_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT sales_order_status_history_from_status_check CHECK ((from_status = ANY (ARRAY['draft'::text, 'pending_approval'::text, 'confirmed'::text, 'picking'::text, 'shipped'::text, 'delivered'::text, 'invoiced'::text, 'paid'::text, 'cancelled'::text]))),
    CONSTRAINT sales_order_status_history_to_status_check CHECK ((to_status = ANY (ARRAY['draft'::text, 'pending_approval'::text, 'confirmed'::text, 'picking'::text, 'shipped'::text, 'delivered'::text, 'invoiced'::text, 'paid'::text, 'cancelled'::text])))
);


--
-- Name: sales_order_status_history_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.sales_order_status_history_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: sales_order_status_history_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.sales_order_status_history_id_seq OWNED BY public.sales_order_status_history.id;


--
-- Name: sales_orders; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.sales_orders (
    id bigint NOT NULL,
    so_number character varying(50) NOT NULL,
    customer_id bigint NOT NULL,
    warehouse_id bigint,
    sales_id bigint,
    order_date date NOT NULL,
    delivery_date date,
    status text DEFAULT 'draft'::text NOT NULL,
    order_type text DEFAULT 'regular'::text NOT NULL,
    subtotal numeric(15,2) DEFAULT 0 NOT NULL,
    tax_amount numeric(15,2) DEFAULT 0 NOT NULL,
    discount_amount numeric(15,2) DEFAULT 0 NOT NULL,
    total_amount numeric(15,2) DEFAULT 0 NOT NULL,
    paid_amount numeric(15,2) DEFAULT 0 NOT NULL,
    remaining_amount numeric(15,2) DEFAULT 0 NOT NULL,
    shipping_cost numeric(15,2) DEFAULT 0 NOT NULL,
    shipping_address text,
    notes text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    shift_id bigint,
    store_id bigint,
    source_type text,
    supervisor_id bigint,
    is_urgent boolean DEFAULT false NOT NULL,
    approved_by bigint,
    approved_at timestamp with time zone,
    payment_terms integer DEFAULT 0 NOT NULL,
    received_proof_url text,
    points_accrued boolean DEFAULT false NOT NULL,
    CONSTRAINT sales_orders_order_type_check CHECK ((order_type = ANY (ARRAY['regular'::text, 'pos'::text, 'consignment'::text, 'ecommerce'::text]))),
    CONSTRAINT sales_orders_source_type_check CHECK ((source_type = ANY (ARRAY['NOO'::text, 'EC'::text, 'AO'::text]))),
    CONSTRAINT sales_orders_status_check CHECK ((status = ANY (ARRAY['draft'::text, 'pending_approval'::text, 'confirmed'::text, 'picking'::text, 'shipped'::text, 'delivered'::text, 'invoiced'::text, 'paid'::text, 'cancelled'::text])))
);


--
-- Name: sales_orders_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.sales_orders_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: sales_orders_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.sales_orders_id_seq OWNED BY public.sales_orders.id;


--
-- Name: sales_return_items; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.sales_return_items (
    id bigint NOT NULL,
    sales_return_id bigint NOT NULL,
    sales_order_item_id bigint NOT NULL,
    product_id bigint NOT NULL,
    quantity numeric(12,2) NOT NULL,
    unit_price numeric(15,2) DEFAULT 0 NOT NULL,
    refund_amount numeric(15,2) DEFAULT 0 NOT NULL,
    reason text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    condition text DEFAULT 'good'::text NOT NULL,
    restocked boolean DEFAULT false NOT NULL,
    CONSTRAINT sales_return_items_condition_check CHECK ((condition = ANY (ARRAY['good'::text, 'damaged'::text]))),
    CONSTRAINT sales_return_items_quantity_check CHECK ((quantity > (0)::numeric))
);


--
-- Name: sales_return_items_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.sales_return_items_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: sales_return_items_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.sales_return_items_id_seq OWNED BY public.sales_return_items.id;


--
-- Name: sales_returns; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.sales_returns (
    id bigint NOT NULL,
    return_number text NOT NULL,
    sales_order_id bigint NOT NULL,
    customer_id bigint NOT NULL,
    warehouse_id bigint,
    return_date date DEFAULT CURRENT_DATE NOT NULL,
    refund_amount numeric(15,2) DEFAULT 0 NOT NULL,
    refund_method text DEFAULT 'cash'::text NOT NULL,
    status text DEFAULT 'completed'::text NOT NULL,
    reason text,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT sales_returns_refund_method_check CHECK ((refund_method = ANY (ARRAY['cash'::text, 'transfer'::text, 'store_credit'::text]))),
    CONSTRAINT sales_returns_status_check CHECK ((status = ANY (ARRAY['completed'::text, 'cancelled'::text])))
);


--
-- Name: sales_returns_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.sales_returns_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: sales_returns_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.sales_returns_id_seq OWNED BY public.sales_returns.id;


--
-- Name: sales_routes; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.sales_routes (
    id bigint NOT NULL,
    sales_id bigint,
    route_date date,
    name character varying(255),
    planned_customers jsonb,
    status text DEFAULT 'planned'::text NOT NULL,
    notes text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT sales_routes_status_check CHECK ((status = ANY (ARRAY['planned'::text, 'in_progress'::text, 'completed'::text])))
);


--
-- Name: sales_routes_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.sales_routes_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: sales_routes_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.sales_routes_id_seq OWNED BY public.sales_routes.id;


--
-- Name: sales_targets; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.sales_targets (
    id bigint NOT NULL,
    period character varying(7) NOT NULL,
    role_level character varying(20) NOT NULL,
    user_id bigint,
    scope_level character varying(20) NOT NULL,
    scope_name character varying(100) NOT NULL,
    target_amount numeric(15,2) DEFAULT 0 NOT NULL,
    target_orders integer DEFAULT 0 NOT NULL,
    target_visits integer DEFAULT 0 NOT NULL,
    achieved_amount numeric(15,2) DEFAULT 0 NOT NULL,
    achieved_orders integer DEFAULT 0 NOT NULL,
    achieved_visits integer DEFAULT 0 NOT NULL,
    notes text,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: sales_targets_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.sales_targets_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: sales_targets_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.sales_targets_id_seq OWNED BY public.sales_targets.id;


--
-- Name: sales_visits; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.sales_visits (
    id bigint NOT NULL,
    sales_id bigint,
    customer_id bigint,
    visit_date date,
    check_in_time timestamp with time zone,
    check_out_time timestamp with time zone,
    check_in_lat numeric(10,8),
    check_in_lng numeric(11,8),
    check_out_lat numeric(10,8),
    check_out_lng numeric(11,8),
    purpose text,
    result text,
    notes text,
    sales_order_id bigint,
    status text DEFAULT 'planned'::text NOT NULL,
    photo_check_in character varying(255),
    photo_check_out character varying(255),
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    visit_type text DEFAULT 'routine'::text NOT NULL,
    scheduled_by bigint,
    CONSTRAINT sales_visits_status_check CHECK ((status = ANY (ARRAY['planned'::text, 'in_progress'::text, 'completed'::text, 'cancelled'::text]))),
    CONSTRAINT sales_visits_visit_type_check CHECK ((visit_type = ANY (ARRAY['routine'::text, 'billing'::text])))
);


--
-- Name: sales_visits_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.sales_visits_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: sales_visits_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.sales_visits_id_seq OWNED BY public.sales_visits.id;


--
-- Name: sales_vouchers; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.sales_vouchers (
    id bigint NOT NULL,
    voucher_number text NOT NULL,
    type text NOT NULL,
    description text,
    voucher_date date DEFAULT CURRENT_DATE NOT NULL,
    amount numeric(12,2) NOT NULL,
    status text DEFAULT 'available'::text NOT NULL,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    expired_at date,
    CONSTRAINT sales_vouchers_amount_check CHECK ((amount >= (0)::numeric)),
    CONSTRAINT sales_vouchers_status_check CHECK ((status = ANY (ARRAY['available'::text, 'used'::text, 'expired'::text]))),
    CONSTRAINT sales_vouchers_type_check CHECK ((type = ANY (ARRAY['promotion'::text, 'member_discount'::text, 'sales_voucher'::text])))
);


--
-- Name: sales_vouchers_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.sales_vouchers_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: sales_vouchers_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.sales_vouchers_id_seq OWNED BY public.sales_vouchers.id;


--
-- Name: schema_migrations; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.schema_migrations (
    version bigint NOT NULL,
    applied_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: shipment_items; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.shipment_items (
    id bigint NOT NULL,
    shipment_id bigint NOT NULL,
    delivery_order_item_id bigint NOT NULL,
    product_id bigint NOT NULL,
    shipped_quantity numeric(12,2) NOT NULL,
    delivered_quantity numeric(12,2) DEFAULT 0 NOT NULL,
    CONSTRAINT shipment_items_delivered_quantity_check CHECK ((delivered_quantity >= (0)::numeric)),
    CONSTRAINT shipment_items_shipped_quantity_check CHECK ((shipped_quantity > (0)::numeric))
);


--
-- Name: shipment_items_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.shipment_items_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: shipment_items_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.shipment_items_id_seq OWNED BY public.shipment_items.id;


--
-- Name: shipment_tracking_events; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.shipment_tracking_events (
    id bigint NOT NULL,
    shipment_id bigint NOT NULL,
    event_time timestamp with time zone NOT NULL,
    status text NOT NULL,
    source text NOT NULL,
    latitude numeric(10,7),
    longitude numeric(10,7),
    accuracy_m numeric(10,2),
    speed_mps numeric(8,2),
    heading_deg numeric(5,2),
    note text,
    provider_ref text,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT shipment_tracking_events_accuracy_check CHECK (((accuracy_m IS NULL) OR (accuracy_m >= (0)::numeric))),
    CONSTRAINT shipment_tracking_events_event_time_check CHECK ((event_time <= (now() + '00:05:00'::interval))),
    CONSTRAINT shipment_tracking_events_position_check CHECK (((latitude IS NULL) = (longitude IS NULL))),
    CONSTRAINT shipment_tracking_events_source_check CHECK ((source = ANY (ARRAY['driver_mobile'::text, 'third_party'::text, 'manual'::text]))),
    CONSTRAINT shipment_tracking_events_status_check CHECK ((status = ANY (ARRAY['pending'::text, 'in_transit'::text, 'delivered'::text, 'failed'::text, 'cancelled'::text])))
);


--
-- Name: shipment_tracking_events_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.shipment_tracking_events_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: shipment_tracking_events_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.shipment_tracking_events_id_seq OWNED BY public.shipment_tracking_events.id;


--
-- Name: shipments; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.shipments (
    id bigint NOT NULL,
    shipment_number text NOT NULL,
    delivery_order_id bigint NOT NULL,
    status text DEFAULT 'pending'::text NOT NULL,
    ship_date date NOT NULL,
    notes text,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    tracking_number text,
    barcode text,
    CONSTRAINT shipments_status_check CHECK ((status = ANY (ARRAY['pending'::text, 'in_transit'::text, 'delivered'::text, 'failed'::text, 'cancelled'::text])))
);


--
-- Name: shipments_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.shipments_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: shipments_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.shipments_id_seq OWNED BY public.shipments.id;


--
-- Name: stock_movements; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.stock_movements (
    id bigint NOT NULL,
    movement_number character varying(50) NOT NULL,
    product_id bigint NOT NULL,
    warehouse_id bigint NOT NULL,
    movement_type text NOT NULL,
    quantity numeric(12,4) DEFAULT 0 NOT NULL,
    quantity_before numeric(12,4) DEFAULT 0 NOT NULL,
    quantity_after numeric(12,4) DEFAULT 0 NOT NULL,
    reference_type text,
    reference_id bigint,
    notes text,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT stock_movements_movement_type_check CHECK ((movement_type = ANY (ARRAY['stock_in'::text, 'stock_out'::text, 'transfer_in'::text, 'transfer_out'::text, 'adjustment'::text, 'opname'::text])))
);


--
-- Name: stock_movements_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.stock_movements_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: stock_movements_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.stock_movements_id_seq OWNED BY public.stock_movements.id;


--
-- Name: stock_operation_receipts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.stock_operation_receipts (
    user_id bigint NOT NULL,
    operation text NOT NULL,
    idempotency_key character varying(255) NOT NULL,
    fingerprint character(64) NOT NULL,
    response jsonb NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: stock_opname_items; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.stock_opname_items (
    id bigint NOT NULL,
    stock_opname_id bigint NOT NULL,
    product_id bigint NOT NULL,
    system_quantity numeric(12,4) DEFAULT 0 NOT NULL,
    physical_quantity numeric(12,2),
    difference numeric(12,4) GENERATED ALWAYS AS ((COALESCE(physical_quantity, (0)::numeric) - system_quantity)) STORED,
    notes text
);


--
-- Name: stock_opname_items_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.stock_opname_items_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: stock_opname_items_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.stock_opname_items_id_seq OWNED BY public.stock_opname_items.id;


--
-- Name: stock_opnames; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.stock_opnames (
    id bigint NOT NULL,
    opname_number character varying(50) NOT NULL,
    warehouse_id bigint NOT NULL,
    opname_date date NOT NULL,
    status text DEFAULT 'draft'::text NOT NULL,
    notes text,
    created_by bigint,
    approved_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT stock_opnames_status_check CHECK ((status = ANY (ARRAY['draft'::text, 'in_progress'::text, 'completed'::text, 'cancelled'::text])))
);


--
-- Name: stock_opnames_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.stock_opnames_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: stock_opnames_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.stock_opnames_id_seq OWNED BY public.stock_opnames.id;


--
-- Name: stock_transfer_events; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.stock_transfer_events (
    id bigint NOT NULL,
    stock_transfer_id bigint NOT NULL,
    request_key text NOT NULL,
    action text NOT NULL,
    actor_id bigint NOT NULL,
    occurred_at timestamp with time zone DEFAULT now() NOT NULL,
    reason text DEFAULT ''::text NOT NULL,
    payload jsonb DEFAULT '{}'::jsonb NOT NULL,
    CONSTRAINT stock_transfer_events_action_check CHECK ((action = ANY (ARRAY['create'::text, 'edit'::text, 'cancel'::text, 'dispatch'::text, 'receipt'::text, 'reconcile'::text])))
);


--
-- Name: stock_transfer_events_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.stock_transfer_events_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: stock_transfer_events_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.stock_transfer_events_id_seq OWNED BY public.stock_transfer_events.id;


--
-- Name: stock_transfer_items; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.stock_transfer_items (
    id bigint NOT NULL,
    stock_transfer_id bigint NOT NULL,
    product_id bigint NOT NULL,
    quantity_requested numeric(12,4) DEFAULT 0 NOT NULL,
    quantity_sent numeric(12,4) DEFAULT 0 NOT NULL,
    quantity_received numeric(12,4) DEFAULT 0 NOT NULL,
    quantity_transit numeric(12,4) DEFAULT 0 NOT NULL,
    quantity_damaged numeric(12,4) DEFAULT 0 NOT NULL,
    quantity_lost numeric(12,4) DEFAULT 0 NOT NULL,
    CONSTRAINT stock_transfer_items_quantity_damaged_check CHECK ((quantity_damaged >= (0)::numeric)),
    CONSTRAINT stock_transfer_items_quantity_lost_check CHECK ((quantity_lost >= (0)::numeric)),
    CONSTRAINT stock_transfer_items_quantity_transit_check CHECK ((quantity_transit >= (0)::numeric))
);


--
-- Name: stock_transfer_items_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.stock_transfer_items_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: stock_transfer_items_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.stock_transfer_items_id_seq OWNED BY public.stock_transfer_items.id;


--
-- Name: stock_transfers; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.stock_transfers (
    id bigint NOT NULL,
    transfer_number character varying(50) NOT NULL,
    from_warehouse_id bigint NOT NULL,
    to_warehouse_id bigint NOT NULL,
    transfer_date date NOT NULL,
    status text DEFAULT 'draft'::text NOT NULL,
    notes text,
    created_by bigint,
    approved_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    voucher_number text,
    dispatched_at timestamp with time zone,
    voucher_snapshot jsonb,
    lifecycle_version smallint DEFAULT 1 NOT NULL,
    CONSTRAINT stock_transfers_status_check CHECK ((status = ANY (ARRAY['draft'::text, 'approved'::text, 'in_transit'::text, 'partial'::text, 'discrepancy'::text, 'completed'::text, 'cancelled'::text])))
);


--
-- Name: stock_transfers_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.stock_transfers_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: stock_transfers_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.stock_transfers_id_seq OWNED BY public.stock_transfers.id;


--
-- Name: stocks; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.stocks (
    id bigint NOT NULL,
    product_id bigint NOT NULL,
    warehouse_id bigint NOT NULL,
    quantity numeric(12,4) DEFAULT 0 NOT NULL,
    reserved_quantity numeric(12,4) DEFAULT 0 NOT NULL,
    last_updated_at timestamp with time zone,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: stocks_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.stocks_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: stocks_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.stocks_id_seq OWNED BY public.stocks.id;


--
-- Name: store_users; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.store_users (
    store_id bigint NOT NULL,
    user_id bigint NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: stores; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.stores (
    id bigint NOT NULL,
    code text NOT NULL,
    name text NOT NULL,
    address text,
    phone text,
    is_active boolean DEFAULT true NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    latitude numeric(10,7),
    longitude numeric(11,7),
    location_note text,
    warehouse_id bigint NOT NULL,
    coordinate_precision text,
    CONSTRAINT stores_coordinate_precision_check CHECK (((coordinate_precision IS NULL) OR (coordinate_precision = ANY (ARRAY['exact'::text, 'street'::text, 'city'::text])))),
    CONSTRAINT stores_lat_check CHECK (((latitude IS NULL) OR ((latitude >= ('-90'::integer)::numeric) AND (latitude <= (90)::numeric)))),
    CONSTRAINT stores_lng_check CHECK (((longitude IS NULL) OR ((longitude >= ('-180'::integer)::numeric) AND (longitude <= (180)::numeric))))
);


--
-- Name: stores_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.stores_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: stores_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.stores_id_seq OWNED BY public.stores.id;


--
-- Name: suppliers; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.suppliers (
    id bigint NOT NULL,
    code character varying(30) NOT NULL,
    name character varying(255) NOT NULL,
    contact_person character varying(255),
    phone character varying(20),
    email character varying(255),
    address text,
    city character varying(100),
    tax_number character varying(50),
    bank_name character varying(100),
    bank_account character varying(50),
    credit_limit numeric(15,2) DEFAULT 0 NOT NULL,
    payment_terms integer DEFAULT 30 NOT NULL,
    is_active boolean DEFAULT true NOT NULL,
    deleted_at timestamp with time zone,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: suppliers_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.suppliers_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: suppliers_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.suppliers_id_seq OWNED BY public.suppliers.id;


--
-- Name: ticket_comments; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.ticket_comments (
    id bigint NOT NULL,
    ticket_id bigint NOT NULL,
    user_id bigint NOT NULL,
    user_name character varying(255) DEFAULT ''::character varying NOT NULL,
    comment text NOT NULL,
    is_internal boolean DEFAULT false NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: ticket_comments_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.ticket_comments_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: ticket_comments_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.ticket_comments_id_seq OWNED BY public.ticket_comments.id;


--
-- Name: tickets; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.tickets (
    id bigint NOT NULL,
    ticket_number text NOT NULL,
    title character varying(255) NOT NULL,
    description text NOT NULL,
    category text DEFAULT 'other'::text NOT NULL,
    priority text DEFAULT 'medium'::text NOT NULL,
    status text DEFAULT 'open'::text NOT NULL,
    source_app text DEFAULT 'erp'::text NOT NULL,
    source_path text DEFAULT ''::text NOT NULL,
    reporter_id bigint NOT NULL,
    reporter_name character varying(255) DEFAULT ''::character varying NOT NULL,
    reporter_email character varying(255) DEFAULT ''::character varying NOT NULL,
    assigned_to_id bigint,
    metadata jsonb DEFAULT '{}'::jsonb NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    resolved_at timestamp with time zone,
    CONSTRAINT tickets_category_check CHECK ((category = ANY (ARRAY['bug'::text, 'pos'::text, 'b2b'::text, 'erp'::text, 'inventory'::text, 'hardware'::text, 'billing'::text, 'feature'::text, 'other'::text]))),
    CONSTRAINT tickets_priority_check CHECK ((priority = ANY (ARRAY['low'::text, 'medium'::text, 'high'::text, 'critical'::text]))),
    CONSTRAINT tickets_source_app_check CHECK ((source_app = ANY (ARRAY['erp'::text, 'pos'::text, 'b2b'::text, 'quireleaf'::text, 'other'::text]))),
    CONSTRAINT tickets_status_check CHECK ((status = ANY (ARRAY['open'::text, 'triaged'::text, 'in_progress'::text, 'waiting_reporter'::text, 'resolved'::text, 'closed'::text])))
);


--
-- Name: tickets_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.tickets_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: tickets_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.tickets_id_seq OWNED BY public.tickets.id;


--
-- Name: units; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.units (
    id bigint NOT NULL,
    name character varying(50) NOT NULL,
    symbol character varying(20),
    description text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: units_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.units_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: units_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.units_id_seq OWNED BY public.units.id;


--
-- Name: users; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.users (
    id bigint NOT NULL,
    name character varying(255) NOT NULL,
    email character varying(255) NOT NULL,
    email_verified_at timestamp with time zone,
    password character varying(255) NOT NULL,
    remember_token character varying(100),
    role text DEFAULT 'employee'::text NOT NULL,
    permissions jsonb,
    is_active boolean DEFAULT true NOT NULL,
    last_login_at timestamp with time zone,
    avatar character varying(255),
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    application_access text DEFAULT 'erp'::text NOT NULL
);


--
-- Name: users_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.users_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: users_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.users_id_seq OWNED BY public.users.id;


--
-- Name: vouchers; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.vouchers (
    id bigint NOT NULL,
    voucher_number character varying(50) NOT NULL,
    type text DEFAULT 'payment'::text NOT NULL,
    description text,
    voucher_date date,
    amount numeric(15,2) DEFAULT 0 NOT NULL,
    status text DEFAULT 'available'::text NOT NULL,
    created_by bigint,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    supplier_id bigint,
    po_id bigint,
    cash_account_code character varying(20),
    printed_at timestamp with time zone,
    printed_by bigint
);


--
-- Name: vouchers_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.vouchers_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: vouchers_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.vouchers_id_seq OWNED BY public.vouchers.id;


--
-- Name: warehouse_deposits; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.warehouse_deposits (
    id bigint NOT NULL,
    deposit_number character varying(64) NOT NULL,
    warehouse_id bigint NOT NULL,
    driver_name character varying(255) NOT NULL,
    amount numeric(15,2) NOT NULL,
    deposit_date date DEFAULT CURRENT_DATE NOT NULL,
    notes text DEFAULT ''::text NOT NULL,
    status character varying(32) DEFAULT 'pending'::character varying NOT NULL,
    shift_id bigint,
    drawer_entry_id bigint,
    created_by bigint,
    received_by bigint,
    received_at timestamp with time zone,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    driver_id bigint,
    CONSTRAINT warehouse_deposits_amount_check CHECK ((amount > (0)::numeric)),
    CONSTRAINT warehouse_deposits_status_check CHECK (((status)::text = ANY ((ARRAY['pending'::character varying, 'received'::character varying, 'cancelled'::character varying])::text[])))
);


--
-- Name: warehouse_deposits_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.warehouse_deposits_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: warehouse_deposits_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.warehouse_deposits_id_seq OWNED BY public.warehouse_deposits.id;


--
-- Name: warehouses; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.warehouses (
    id bigint NOT NULL,
    code character varying(20) NOT NULL,
    name character varying(255) NOT NULL,
    address text,
    city character varying(100),
    phone character varying(20),
    manager_id bigint,
    is_active boolean DEFAULT true NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    latitude numeric(10,7),
    longitude numeric(11,7),
    coordinate_precision text,
    CONSTRAINT warehouses_coordinate_precision_check CHECK (((coordinate_precision IS NULL) OR (coordinate_precision = ANY (ARRAY['exact'::text, 'street'::text, 'city'::text])))),
    CONSTRAINT warehouses_lat_check CHECK (((latitude IS NULL) OR ((latitude >= ('-90'::integer)::numeric) AND (latitude <= (90)::numeric)))),
    CONSTRAINT warehouses_lng_check CHECK (((longitude IS NULL) OR ((longitude >= ('-180'::integer)::numeric) AND (longitude <= (180)::numeric))))
);


--
-- Name: warehouses_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.warehouses_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: warehouses_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.warehouses_id_seq OWNED BY public.warehouses.id;


--
-- Name: accounting_departments id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounting_departments ALTER COLUMN id SET DEFAULT nextval('public.accounting_departments_id_seq'::regclass);


--
-- Name: accounting_period_logs id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounting_period_logs ALTER COLUMN id SET DEFAULT nextval('public.accounting_period_logs_id_seq'::regclass);


--
-- Name: accounting_periods id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounting_periods ALTER COLUMN id SET DEFAULT nextval('public.accounting_periods_id_seq'::regclass);


--
-- Name: accounts id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounts ALTER COLUMN id SET DEFAULT nextval('public.accounts_id_seq'::regclass);


--
-- Name: activity_logs id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.activity_logs ALTER COLUMN id SET DEFAULT nextval('public.activity_logs_id_seq'::regclass);


--
-- Name: advance_transactions id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.advance_transactions ALTER COLUMN id SET DEFAULT nextval('public.advance_transactions_id_seq'::regclass);


--
-- Name: advances id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.advances ALTER COLUMN id SET DEFAULT nextval('public.advances_id_seq'::regclass);


--
-- Name: attendances id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.attendances ALTER COLUMN id SET DEFAULT nextval('public.attendances_id_seq'::regclass);


--
-- Name: brands id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.brands ALTER COLUMN id SET DEFAULT nextval('public.brands_id_seq'::regclass);


--
-- Name: buyer_addresses id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.buyer_addresses ALTER COLUMN id SET DEFAULT nextval('public.buyer_addresses_id_seq'::regclass);


--
-- Name: cart_items id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cart_items ALTER COLUMN id SET DEFAULT nextval('public.cart_items_id_seq'::regclass);


--
-- Name: carts id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.carts ALTER COLUMN id SET DEFAULT nextval('public.carts_id_seq'::regclass);


--
-- Name: cash_accounts id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cash_accounts ALTER COLUMN id SET DEFAULT nextval('public.cash_accounts_id_seq'::regclass);


--
-- Name: cashflows id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashflows ALTER COLUMN id SET DEFAULT nextval('public.cashflows_id_seq'::regclass);


--
-- Name: cashier_drawer_entries id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashier_drawer_entries ALTER COLUMN id SET DEFAULT nextval('public.cashier_drawer_entries_id_seq'::regclass);


--
-- Name: cashier_shift_closures id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashier_shift_closures ALTER COLUMN id SET DEFAULT nextval('public.cashier_shift_closures_id_seq'::regclass);


--
-- Name: cashier_shifts id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashier_shifts ALTER COLUMN id SET DEFAULT nextval('public.cashier_shifts_id_seq'::regclass);


--
-- Name: categories id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.categories ALTER COLUMN id SET DEFAULT nextval('public.categories_id_seq'::regclass);


--
-- Name: customers id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.customers ALTER COLUMN id SET DEFAULT nextval('public.customers_id_seq'::regclass);


--
-- Name: delivery_order_items id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_order_items ALTER COLUMN id SET DEFAULT nextval('public.delivery_order_items_id_seq'::regclass);


--
-- Name: delivery_orders id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_orders ALTER COLUMN id SET DEFAULT nextval('public.delivery_orders_id_seq'::regclass);


--
-- Name: delivery_status_history id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_status_history ALTER COLUMN id SET DEFAULT nextval('public.delivery_status_history_id_seq'::regclass);


--
-- Name: dispatches id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.dispatches ALTER COLUMN id SET DEFAULT nextval('public.dispatches_id_seq'::regclass);


--
-- Name: employees id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.employees ALTER COLUMN id SET DEFAULT nextval('public.employees_id_seq'::regclass);


--
-- Name: fleet id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.fleet ALTER COLUMN id SET DEFAULT nextval('public.fleet_id_seq'::regclass);


--
-- Name: galon_transactions id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.galon_transactions ALTER COLUMN id SET DEFAULT nextval('public.galon_transactions_id_seq'::regclass);


--
-- Name: goods_receipt_items id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.goods_receipt_items ALTER COLUMN id SET DEFAULT nextval('public.goods_receipt_items_id_seq'::regclass);


--
-- Name: goods_receipts id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.goods_receipts ALTER COLUMN id SET DEFAULT nextval('public.goods_receipts_id_seq'::regclass);


--
-- Name: invoices id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.invoices ALTER COLUMN id SET DEFAULT nextval('public.invoices_id_seq'::regclass);


--
-- Name: journal_entries id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.journal_entries ALTER COLUMN id SET DEFAULT nextval('public.journal_entries_id_seq'::regclass);


--
-- Name: journal_lines id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.journal_lines ALTER COLUMN id SET DEFAULT nextval('public.journal_lines_id_seq'::regclass);


--
-- Name: leaves id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.leaves ALTER COLUMN id SET DEFAULT nextval('public.leaves_id_seq'::regclass);


--
-- Name: lhpp_group_history id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_group_history ALTER COLUMN id SET DEFAULT nextval('public.lhpp_group_history_id_seq'::regclass);


--
-- Name: lhpp_group_items id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_group_items ALTER COLUMN id SET DEFAULT nextval('public.lhpp_group_items_id_seq'::regclass);


--
-- Name: lhpp_groups id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_groups ALTER COLUMN id SET DEFAULT nextval('public.lhpp_groups_id_seq'::regclass);


--
-- Name: membership_tier_config_history id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.membership_tier_config_history ALTER COLUMN id SET DEFAULT nextval('public.membership_tier_config_history_id_seq'::regclass);


--
-- Name: membership_tier_history id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.membership_tier_history ALTER COLUMN id SET DEFAULT nextval('public.membership_tier_history_id_seq'::regclass);


--
-- Name: membership_tiers id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.membership_tiers ALTER COLUMN id SET DEFAULT nextval('public.membership_tiers_id_seq'::regclass);


--
-- Name: memberships id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.memberships ALTER COLUMN id SET DEFAULT nextval('public.memberships_id_seq'::regclass);


--
-- Name: migrations id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.migrations ALTER COLUMN id SET DEFAULT nextval('public.migrations_id_seq'::regclass);


--
-- Name: payment_voucher_lines id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payment_voucher_lines ALTER COLUMN id SET DEFAULT nextval('public.payment_voucher_lines_id_seq'::regclass);


--
-- Name: payment_vouchers id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payment_vouchers ALTER COLUMN id SET DEFAULT nextval('public.payment_vouchers_id_seq'::regclass);


--
-- Name: payments id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payments ALTER COLUMN id SET DEFAULT nextval('public.payments_id_seq'::regclass);


--
-- Name: payrolls id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payrolls ALTER COLUMN id SET DEFAULT nextval('public.payrolls_id_seq'::regclass);


--
-- Name: performances id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.performances ALTER COLUMN id SET DEFAULT nextval('public.performances_id_seq'::regclass);


--
-- Name: personal_access_tokens id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.personal_access_tokens ALTER COLUMN id SET DEFAULT nextval('public.personal_access_tokens_id_seq'::regclass);


--
-- Name: product_barcodes id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.product_barcodes ALTER COLUMN id SET DEFAULT nextval('public.product_barcodes_id_seq'::regclass);


--
-- Name: product_units id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.product_units ALTER COLUMN id SET DEFAULT nextval('public.product_units_id_seq'::regclass);


--
-- Name: products id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.products ALTER COLUMN id SET DEFAULT nextval('public.products_id_seq'::regclass);


--
-- Name: purchase_order_items id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_order_items ALTER COLUMN id SET DEFAULT nextval('public.purchase_order_items_id_seq'::regclass);


--
-- Name: purchase_orders id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_orders ALTER COLUMN id SET DEFAULT nextval('public.purchase_orders_id_seq'::regclass);


--
-- Name: purchase_requisition_items id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_requisition_items ALTER COLUMN id SET DEFAULT nextval('public.purchase_requisition_items_id_seq'::regclass);


--
-- Name: purchase_requisitions id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_requisitions ALTER COLUMN id SET DEFAULT nextval('public.purchase_requisitions_id_seq'::regclass);


--
-- Name: push_subscriptions id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.push_subscriptions ALTER COLUMN id SET DEFAULT nextval('public.push_subscriptions_id_seq'::regclass);


--
-- Name: report_templates id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.report_templates ALTER COLUMN id SET DEFAULT nextval('public.report_templates_id_seq'::regclass);


--
-- Name: roles id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.roles ALTER COLUMN id SET DEFAULT nextval('public.roles_id_seq'::regclass);


--
-- Name: sales_activities id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_activities ALTER COLUMN id SET DEFAULT nextval('public.sales_activities_id_seq'::regclass);


--
-- Name: sales_locations id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_locations ALTER COLUMN id SET DEFAULT nextval('public.sales_locations_id_seq'::regclass);


--
-- Name: sales_order_items id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_order_items ALTER COLUMN id SET DEFAULT nextval('public.sales_order_items_id_seq'::regclass);


--
-- Name: sales_order_status_history id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_order_status_history ALTER COLUMN id SET DEFAULT nextval('public.sales_order_status_history_id_seq'::regclass);


--
-- Name: sales_orders id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_orders ALTER COLUMN id SET DEFAULT nextval('public.sales_orders_id_seq'::regclass);


--
-- Name: sales_return_items id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_return_items ALTER COLUMN id SET DEFAULT nextval('public.sales_return_items_id_seq'::regclass);


--
-- Name: sales_returns id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_returns ALTER COLUMN id SET DEFAULT nextval('public.sales_returns_id_seq'::regclass);


--
-- Name: sales_routes id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_routes ALTER COLUMN id SET DEFAULT nextval('public.sales_routes_id_seq'::regclass);


--
-- Name: sales_targets id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_targets ALTER COLUMN id SET DEFAULT nextval('public.sales_targets_id_seq'::regclass);


--
-- Name: sales_visits id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_visits ALTER COLUMN id SET DEFAULT nextval('public.sales_visits_id_seq'::regclass);


--
-- Name: sales_vouchers id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_vouchers ALTER COLUMN id SET DEFAULT nextval('public.sales_vouchers_id_seq'::regclass);


--
-- Name: shipment_items id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipment_items ALTER COLUMN id SET DEFAULT nextval('public.shipment_items_id_seq'::regclass);


--
-- Name: shipment_tracking_events id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipment_tracking_events ALTER COLUMN id SET DEFAULT nextval('public.shipment_tracking_events_id_seq'::regclass);


--
-- Name: shipments id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipments ALTER COLUMN id SET DEFAULT nextval('public.shipments_id_seq'::regclass);


--
-- Name: stock_movements id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_movements ALTER COLUMN id SET DEFAULT nextval('public.stock_movements_id_seq'::regclass);


--
-- Name: stock_opname_items id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_opname_items ALTER COLUMN id SET DEFAULT nextval('public.stock_opname_items_id_seq'::regclass);


--
-- Name: stock_opnames id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_opnames ALTER COLUMN id SET DEFAULT nextval('public.stock_opnames_id_seq'::regclass);


--
-- Name: stock_transfer_events id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfer_events ALTER COLUMN id SET DEFAULT nextval('public.stock_transfer_events_id_seq'::regclass);


--
-- Name: stock_transfer_items id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfer_items ALTER COLUMN id SET DEFAULT nextval('public.stock_transfer_items_id_seq'::regclass);


--
-- Name: stock_transfers id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfers ALTER COLUMN id SET DEFAULT nextval('public.stock_transfers_id_seq'::regclass);


--
-- Name: stocks id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stocks ALTER COLUMN id SET DEFAULT nextval('public.stocks_id_seq'::regclass);


--
-- Name: stores id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stores ALTER COLUMN id SET DEFAULT nextval('public.stores_id_seq'::regclass);


--
-- Name: suppliers id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.suppliers ALTER COLUMN id SET DEFAULT nextval('public.suppliers_id_seq'::regclass);


--
-- Name: ticket_comments id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.ticket_comments ALTER COLUMN id SET DEFAULT nextval('public.ticket_comments_id_seq'::regclass);


--
-- Name: tickets id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.tickets ALTER COLUMN id SET DEFAULT nextval('public.tickets_id_seq'::regclass);


--
-- Name: units id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.units ALTER COLUMN id SET DEFAULT nextval('public.units_id_seq'::regclass);


--
-- Name: users id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.users ALTER COLUMN id SET DEFAULT nextval('public.users_id_seq'::regclass);


--
-- Name: vouchers id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.vouchers ALTER COLUMN id SET DEFAULT nextval('public.vouchers_id_seq'::regclass);


--
-- Name: warehouse_deposits id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.warehouse_deposits ALTER COLUMN id SET DEFAULT nextval('public.warehouse_deposits_id_seq'::regclass);


--
-- Name: warehouses id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.warehouses ALTER COLUMN id SET DEFAULT nextval('public.warehouses_id_seq'::regclass);


--
-- Name: accounting_departments accounting_departments_code_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounting_departments
    ADD CONSTRAINT accounting_departments_code_key UNIQUE (code);


--
-- Name: accounting_departments accounting_departments_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounting_departments
    ADD CONSTRAINT accounting_departments_pkey PRIMARY KEY (id);


--
-- Name: accounting_period_logs accounting_period_logs_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounting_period_logs
    ADD CONSTRAINT accounting_period_logs_pkey PRIMARY KEY (id);


--
-- Name: accounting_periods accounting_periods_period_year_period_month_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounting_periods
    ADD CONSTRAINT accounting_periods_period_year_period_month_key UNIQUE (period_year, period_month);


--
-- Name: accounting_periods accounting_periods_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounting_periods
    ADD CONSTRAINT accounting_periods_pkey PRIMARY KEY (id);


--
-- Name: accounts accounts_code_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounts
    ADD CONSTRAINT accounts_code_key UNIQUE (code);


--
-- Name: accounts accounts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounts
    ADD CONSTRAINT accounts_pkey PRIMARY KEY (id);


--
-- Name: activity_logs activity_logs_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.activity_logs
    ADD CONSTRAINT activity_logs_pkey PRIMARY KEY (id);


--
-- Name: advance_transactions advance_transactions_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.advance_transactions
    ADD CONSTRAINT advance_transactions_pkey PRIMARY KEY (id);


--
-- Name: advances advances_advance_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.advances
    ADD CONSTRAINT advances_advance_number_key UNIQUE (advance_number);


--
-- Name: advances advances_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.advances
    ADD CONSTRAINT advances_pkey PRIMARY KEY (id);


--
-- Name: app_settings app_settings_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.app_settings
    ADD CONSTRAINT app_settings_pkey PRIMARY KEY (key);


--
-- Name: attendances attendances_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.attendances
    ADD CONSTRAINT attendances_pkey PRIMARY KEY (id);


--
-- Name: brands brands_name_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.brands
    ADD CONSTRAINT brands_name_key UNIQUE (name);


--
-- Name: brands brands_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.brands
    ADD CONSTRAINT brands_pkey PRIMARY KEY (id);


--
-- Name: buyer_addresses buyer_addresses_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.buyer_addresses
    ADD CONSTRAINT buyer_addresses_pkey PRIMARY KEY (id);


--
-- Name: cart_items cart_items_cart_id_product_id_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cart_items
    ADD CONSTRAINT cart_items_cart_id_product_id_key UNIQUE (cart_id, product_id);


--
-- Name: cart_items cart_items_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cart_items
    ADD CONSTRAINT cart_items_pkey PRIMARY KEY (id);


--
-- Name: carts carts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.carts
    ADD CONSTRAINT carts_pkey PRIMARY KEY (id);


--
-- Name: carts carts_user_id_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.carts
    ADD CONSTRAINT carts_user_id_key UNIQUE (user_id);


--
-- Name: cash_accounts cash_accounts_name_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cash_accounts
    ADD CONSTRAINT cash_accounts_name_key UNIQUE (name);


--
-- Name: cash_accounts cash_accounts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cash_accounts
    ADD CONSTRAINT cash_accounts_pkey PRIMARY KEY (id);


--
-- Name: cashflows cashflows_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashflows
    ADD CONSTRAINT cashflows_pkey PRIMARY KEY (id);


--
-- Name: cashflows cashflows_transaction_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashflows
    ADD CONSTRAINT cashflows_transaction_number_key UNIQUE (transaction_number);


--
-- Name: cashier_drawer_entries cashier_drawer_entries_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashier_drawer_entries
    ADD CONSTRAINT cashier_drawer_entries_pkey PRIMARY KEY (id);


--
-- Name: cashier_shift_closures cashier_shift_closures_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashier_shift_closures
    ADD CONSTRAINT cashier_shift_closures_pkey PRIMARY KEY (id);


--
-- Name: cashier_shift_closures cashier_shift_closures_shift_id_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashier_shift_closures
    ADD CONSTRAINT cashier_shift_closures_shift_id_key UNIQUE (shift_id);


--
-- Name: cashier_shifts cashier_shifts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashier_shifts
    ADD CONSTRAINT cashier_shifts_pkey PRIMARY KEY (id);


--
-- Name: cashier_shifts cashier_shifts_shift_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashier_shifts
    ADD CONSTRAINT cashier_shifts_shift_number_key UNIQUE (shift_number);


--
-- Name: categories categories_name_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.categories
    ADD CONSTRAINT categories_name_key UNIQUE (name);


--
-- Name: categories categories_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.categories
    ADD CONSTRAINT categories_pkey PRIMARY KEY (id);


--
-- Name: attendances check_attendances_employee_date; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.attendances
    ADD CONSTRAINT check_attendances_employee_date UNIQUE (employee_id, attendance_date);


--
-- Name: payrolls check_payrolls_employee_period; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payrolls
    ADD CONSTRAINT check_payrolls_employee_period UNIQUE (employee_id, period_month, period_year);


--
-- Name: performances check_performances_employee_period; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.performances
    ADD CONSTRAINT check_performances_employee_period UNIQUE (employee_id, period_month, period_year);


--
-- Name: stocks check_stocks_pk; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stocks
    ADD CONSTRAINT check_stocks_pk UNIQUE (product_id, warehouse_id);


--
-- Name: checkout_receipts checkout_receipts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.checkout_receipts
    ADD CONSTRAINT checkout_receipts_pkey PRIMARY KEY (user_id, idempotency_key);


--
-- Name: checkout_receipts checkout_receipts_sales_order_id_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.checkout_receipts
    ADD CONSTRAINT checkout_receipts_sales_order_id_key UNIQUE (sales_order_id);


--
-- Name: customers customers_code_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.customers
    ADD CONSTRAINT customers_code_key UNIQUE (code);


--
-- Name: customers customers_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.customers
    ADD CONSTRAINT customers_pkey PRIMARY KEY (id);


--
-- Name: delivery_order_items delivery_order_items_order_product_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_order_items
    ADD CONSTRAINT delivery_order_items_order_product_key UNIQUE (delivery_order_id, product_id);


--
-- Name: delivery_order_items delivery_order_items_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_order_items
    ADD CONSTRAINT delivery_order_items_pkey PRIMARY KEY (id);


--
-- Name: delivery_orders delivery_orders_do_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_orders
    ADD CONSTRAINT delivery_orders_do_number_key UNIQUE (do_number);


--
-- Name: delivery_orders delivery_orders_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_orders
    ADD CONSTRAINT delivery_orders_pkey PRIMARY KEY (id);


--
-- Name: delivery_status_history delivery_status_history_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_status_history
    ADD CONSTRAINT delivery_status_history_pkey PRIMARY KEY (id);


--
-- Name: dispatches dispatches_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.dispatches
    ADD CONSTRAINT dispatches_pkey PRIMARY KEY (id);


--
-- Name: document_number_sequences document_number_sequences_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.document_number_sequences
    ADD CONSTRAINT document_number_sequences_pkey PRIMARY KEY (prefix, doc_date);


--
-- Name: email_verification_codes email_verification_codes_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.email_verification_codes
    ADD CONSTRAINT email_verification_codes_pkey PRIMARY KEY (email, purpose);


--
-- Name: employees employees_employee_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.employees
    ADD CONSTRAINT employees_employee_number_key UNIQUE (employee_number);


--
-- Name: employees employees_nik_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.employees
    ADD CONSTRAINT employees_nik_key UNIQUE (nik);


--
-- Name: employees employees_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.employees
    ADD CONSTRAINT employees_pkey PRIMARY KEY (id);


--
-- Name: fleet fleet_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.fleet
    ADD CONSTRAINT fleet_pkey PRIMARY KEY (id);


--
-- Name: fleet fleet_plate_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.fleet
    ADD CONSTRAINT fleet_plate_number_key UNIQUE (plate_number);


--
-- Name: galon_transactions galon_transactions_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.galon_transactions
    ADD CONSTRAINT galon_transactions_pkey PRIMARY KEY (id);


--
-- Name: galon_transactions galon_transactions_transaction_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.galon_transactions
    ADD CONSTRAINT galon_transactions_transaction_number_key UNIQUE (transaction_number);


--
-- Name: goods_receipt_items goods_receipt_items_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.goods_receipt_items
    ADD CONSTRAINT goods_receipt_items_pkey PRIMARY KEY (id);


--
-- Name: goods_receipts goods_receipts_gr_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.goods_receipts
    ADD CONSTRAINT goods_receipts_gr_number_key UNIQUE (gr_number);


--
-- Name: goods_receipts goods_receipts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.goods_receipts
    ADD CONSTRAINT goods_receipts_pkey PRIMARY KEY (id);


--
-- Name: invoices invoices_invoice_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.invoices
    ADD CONSTRAINT invoices_invoice_number_key UNIQUE (invoice_number);


--
-- Name: invoices invoices_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.invoices
    ADD CONSTRAINT invoices_pkey PRIMARY KEY (id);


--
-- Name: invoices invoices_snap_order_ref_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.invoices
    ADD CONSTRAINT invoices_snap_order_ref_key UNIQUE (snap_order_ref);


--
-- Name: journal_entries journal_entries_journal_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.journal_entries
    ADD CONSTRAINT journal_entries_journal_number_key UNIQUE (journal_number);


--
-- Name: journal_entries journal_entries_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.journal_entries
    ADD CONSTRAINT journal_entries_pkey PRIMARY KEY (id);


--
-- Name: journal_lines journal_lines_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.journal_lines
    ADD CONSTRAINT journal_lines_pkey PRIMARY KEY (id);


--
-- Name: leaves leaves_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.leaves
    ADD CONSTRAINT leaves_pkey PRIMARY KEY (id);


--
-- Name: lhpp_group_history lhpp_group_history_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_group_history
    ADD CONSTRAINT lhpp_group_history_pkey PRIMARY KEY (id);


--
-- Name: lhpp_group_items lhpp_group_items_do_unique; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_group_items
    ADD CONSTRAINT lhpp_group_items_do_unique UNIQUE (delivery_order_id);


--
-- Name: lhpp_group_items lhpp_group_items_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_group_items
    ADD CONSTRAINT lhpp_group_items_pkey PRIMARY KEY (id);


--
-- Name: lhpp_groups lhpp_groups_lhpp_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_groups
    ADD CONSTRAINT lhpp_groups_lhpp_number_key UNIQUE (lhpp_number);


--
-- Name: lhpp_groups lhpp_groups_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_groups
    ADD CONSTRAINT lhpp_groups_pkey PRIMARY KEY (id);


--
-- Name: membership_tier_config_history membership_tier_config_history_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.membership_tier_config_history
    ADD CONSTRAINT membership_tier_config_history_pkey PRIMARY KEY (id);


--
-- Name: membership_tier_history membership_tier_history_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.membership_tier_history
    ADD CONSTRAINT membership_tier_history_pkey PRIMARY KEY (id);


--
-- Name: membership_tiers membership_tiers_code_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.membership_tiers
    ADD CONSTRAINT membership_tiers_code_key UNIQUE (code);


--
-- Name: membership_tiers membership_tiers_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.membership_tiers
    ADD CONSTRAINT membership_tiers_pkey PRIMARY KEY (id);


--
-- Name: memberships memberships_member_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.memberships
    ADD CONSTRAINT memberships_member_number_key UNIQUE (member_number);


--
-- Name: memberships memberships_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.memberships
    ADD CONSTRAINT memberships_pkey PRIMARY KEY (id);


--
-- Name: migrations migrations_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.migrations
    ADD CONSTRAINT migrations_pkey PRIMARY KEY (id);


--
-- Name: password_reset_tokens password_reset_tokens_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.password_reset_tokens
    ADD CONSTRAINT password_reset_tokens_pkey PRIMARY KEY (email);


--
-- Name: payment_voucher_lines payment_voucher_lines_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payment_voucher_lines
    ADD CONSTRAINT payment_voucher_lines_pkey PRIMARY KEY (id);


--
-- Name: payment_vouchers payment_vouchers_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payment_vouchers
    ADD CONSTRAINT payment_vouchers_pkey PRIMARY KEY (id);


--
-- Name: payment_vouchers payment_vouchers_voucher_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payment_vouchers
    ADD CONSTRAINT payment_vouchers_voucher_number_key UNIQUE (voucher_number);


--
-- Name: payments payments_payment_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payments
    ADD CONSTRAINT payments_payment_number_key UNIQUE (payment_number);


--
-- Name: payments payments_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payments
    ADD CONSTRAINT payments_pkey PRIMARY KEY (id);


--
-- Name: payrolls payrolls_payroll_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payrolls
    ADD CONSTRAINT payrolls_payroll_number_key UNIQUE (payroll_number);


--
-- Name: payrolls payrolls_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payrolls
    ADD CONSTRAINT payrolls_pkey PRIMARY KEY (id);


--
-- Name: performances performances_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.performances
    ADD CONSTRAINT performances_pkey PRIMARY KEY (id);


--
-- Name: personal_access_tokens personal_access_tokens_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.personal_access_tokens
    ADD CONSTRAINT personal_access_tokens_pkey PRIMARY KEY (id);


--
-- Name: personal_access_tokens personal_access_tokens_token_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.personal_access_tokens
    ADD CONSTRAINT personal_access_tokens_token_key UNIQUE (token);


--
-- Name: product_barcodes product_barcodes_barcode_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.product_barcodes
    ADD CONSTRAINT product_barcodes_barcode_key UNIQUE (barcode);


--
-- Name: product_barcodes product_barcodes_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.product_barcodes
    ADD CONSTRAINT product_barcodes_pkey PRIMARY KEY (id);


--
-- Name: product_units product_units_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.product_units
    ADD CONSTRAINT product_units_pkey PRIMARY KEY (id);


--
-- Name: product_units product_units_product_id_unit_id_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.product_units
    ADD CONSTRAINT product_units_product_id_unit_id_key UNIQUE (product_id, unit_id);


--
-- Name: products products_code_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.products
    ADD CONSTRAINT products_code_key UNIQUE (code);


--
-- Name: products products_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.products
    ADD CONSTRAINT products_pkey PRIMARY KEY (id);


--
-- Name: purchase_order_items purchase_order_items_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_order_items
    ADD CONSTRAINT purchase_order_items_pkey PRIMARY KEY (id);


--
-- Name: purchase_orders purchase_orders_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_orders
    ADD CONSTRAINT purchase_orders_pkey PRIMARY KEY (id);


--
-- Name: purchase_orders purchase_orders_po_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_orders
    ADD CONSTRAINT purchase_orders_po_number_key UNIQUE (po_number);


--
-- Name: purchase_requisition_items purchase_requisition_items_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_requisition_items
    ADD CONSTRAINT purchase_requisition_items_pkey PRIMARY KEY (id);


--
-- Name: purchase_requisitions purchase_requisitions_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_requisitions
    ADD CONSTRAINT purchase_requisitions_number_key UNIQUE (requisition_number);


--
-- Name: purchase_requisitions purchase_requisitions_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_requisitions
    ADD CONSTRAINT purchase_requisitions_pkey PRIMARY KEY (id);


--
-- Name: push_subscriptions push_subscriptions_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.push_subscriptions
    ADD CONSTRAINT push_subscriptions_pkey PRIMARY KEY (id);


--
-- Name: push_subscriptions push_subscriptions_user_endpoint_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.push_subscriptions
    ADD CONSTRAINT push_subscriptions_user_endpoint_key UNIQUE (user_id, endpoint);


--
-- Name: report_templates report_templates_code_version_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.report_templates
    ADD CONSTRAINT report_templates_code_version_key UNIQUE (report_code, version);


--
-- Name: report_templates report_templates_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.report_templates
    ADD CONSTRAINT report_templates_pkey PRIMARY KEY (id);


--
-- Name: role_permissions role_permissions_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.role_permissions
    ADD CONSTRAINT role_permissions_pkey PRIMARY KEY (role, permission);


--
-- Name: roles roles_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.roles
    ADD CONSTRAINT roles_pkey PRIMARY KEY (id);


--
-- Name: sales_activities sales_activities_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_activities
    ADD CONSTRAINT sales_activities_pkey PRIMARY KEY (id);


--
-- Name: sales_locations sales_locations_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_locations
    ADD CONSTRAINT sales_locations_pkey PRIMARY KEY (id);


--
-- Name: sales_order_items sales_order_items_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_order_items
    ADD CONSTRAINT sales_order_items_pkey PRIMARY KEY (id);


--
-- Name: sales_order_status_history sales_order_status_history_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_order_status_history
    ADD CONSTRAINT sales_order_status_history_pkey PRIMARY KEY (id);


--
-- Name: sales_orders sales_orders_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_orders
    ADD CONSTRAINT sales_orders_pkey PRIMARY KEY (id);


--
-- Name: sales_orders sales_orders_so_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_orders
    ADD CONSTRAINT sales_orders_so_number_key UNIQUE (so_number);


--
-- Name: sales_return_items sales_return_items_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_return_items
    ADD CONSTRAINT sales_return_items_pkey PRIMARY KEY (id);


--
-- Name: sales_returns sales_returns_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_returns
    ADD CONSTRAINT sales_returns_pkey PRIMARY KEY (id);


--
-- Name: sales_returns sales_returns_return_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_returns
    ADD CONSTRAINT sales_returns_return_number_key UNIQUE (return_number);


--
-- Name: sales_routes sales_routes_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_routes
    ADD CONSTRAINT sales_routes_pkey PRIMARY KEY (id);


--
-- Name: sales_targets sales_targets_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_targets
    ADD CONSTRAINT sales_targets_pkey PRIMARY KEY (id);


--
-- Name: sales_visits sales_visits_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_visits
    ADD CONSTRAINT sales_visits_pkey PRIMARY KEY (id);


--
-- Name: sales_vouchers sales_vouchers_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_vouchers
    ADD CONSTRAINT sales_vouchers_pkey PRIMARY KEY (id);


--
-- Name: sales_vouchers sales_vouchers_voucher_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_vouchers
    ADD CONSTRAINT sales_vouchers_voucher_number_key UNIQUE (voucher_number);


--
-- Name: schema_migrations schema_migrations_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.schema_migrations
    ADD CONSTRAINT schema_migrations_pkey PRIMARY KEY (version);


--
-- Name: shipment_items shipment_items_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipment_items
    ADD CONSTRAINT shipment_items_pkey PRIMARY KEY (id);


--
-- Name: shipment_items shipment_items_shipment_line_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipment_items
    ADD CONSTRAINT shipment_items_shipment_line_key UNIQUE (shipment_id, delivery_order_item_id);


--
-- Name: shipment_tracking_events shipment_tracking_events_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipment_tracking_events
    ADD CONSTRAINT shipment_tracking_events_pkey PRIMARY KEY (id);


--
-- Name: shipments shipments_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipments
    ADD CONSTRAINT shipments_pkey PRIMARY KEY (id);


--
-- Name: shipments shipments_shipment_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipments
    ADD CONSTRAINT shipments_shipment_number_key UNIQUE (shipment_number);


--
-- Name: stock_movements stock_movements_movement_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_movements
    ADD CONSTRAINT stock_movements_movement_number_key UNIQUE (movement_number);


--
-- Name: stock_movements stock_movements_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_movements
    ADD CONSTRAINT stock_movements_pkey PRIMARY KEY (id);


--
-- Name: stock_operation_receipts stock_operation_receipts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_operation_receipts
    ADD CONSTRAINT stock_operation_receipts_pkey PRIMARY KEY (user_id, operation, idempotency_key);


--
-- Name: stock_opname_items stock_opname_items_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_opname_items
    ADD CONSTRAINT stock_opname_items_pkey PRIMARY KEY (id);


--
-- Name: stock_opnames stock_opnames_opname_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_opnames
    ADD CONSTRAINT stock_opnames_opname_number_key UNIQUE (opname_number);


--
-- Name: stock_opnames stock_opnames_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_opnames
    ADD CONSTRAINT stock_opnames_pkey PRIMARY KEY (id);


--
-- Name: stock_transfer_events stock_transfer_events_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfer_events
    ADD CONSTRAINT stock_transfer_events_pkey PRIMARY KEY (id);


--
-- Name: stock_transfer_events stock_transfer_events_request_key_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfer_events
    ADD CONSTRAINT stock_transfer_events_request_key_key UNIQUE (stock_transfer_id, request_key);


--
-- Name: stock_transfer_items stock_transfer_items_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfer_items
    ADD CONSTRAINT stock_transfer_items_pkey PRIMARY KEY (id);


--
-- Name: stock_transfer_items stock_transfer_quantity_conservation; Type: CHECK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE public.stock_transfer_items
    ADD CONSTRAINT stock_transfer_quantity_conservation CHECK ((quantity_sent = (((quantity_received + quantity_transit) + quantity_damaged) + quantity_lost))) NOT VALID;


--
-- Name: stock_transfers stock_transfers_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfers
    ADD CONSTRAINT stock_transfers_pkey PRIMARY KEY (id);


--
-- Name: stock_transfers stock_transfers_transfer_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfers
    ADD CONSTRAINT stock_transfers_transfer_number_key UNIQUE (transfer_number);


--
-- Name: stock_transfers stock_transfers_voucher_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfers
    ADD CONSTRAINT stock_transfers_voucher_number_key UNIQUE (voucher_number);


--
-- Name: stocks stocks_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stocks
    ADD CONSTRAINT stocks_pkey PRIMARY KEY (id);


--
-- Name: store_users store_users_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.store_users
    ADD CONSTRAINT store_users_pkey PRIMARY KEY (store_id, user_id);


--
-- Name: stores stores_code_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stores
    ADD CONSTRAINT stores_code_key UNIQUE (code);


--
-- Name: stores stores_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stores
    ADD CONSTRAINT stores_pkey PRIMARY KEY (id);


--
-- Name: suppliers suppliers_code_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.suppliers
    ADD CONSTRAINT suppliers_code_key UNIQUE (code);


--
-- Name: suppliers suppliers_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.suppliers
    ADD CONSTRAINT suppliers_pkey PRIMARY KEY (id);


--
-- Name: ticket_comments ticket_comments_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.ticket_comments
    ADD CONSTRAINT ticket_comments_pkey PRIMARY KEY (id);


--
-- Name: tickets tickets_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.tickets
    ADD CONSTRAINT tickets_pkey PRIMARY KEY (id);


--
-- Name: tickets tickets_ticket_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.tickets
    ADD CONSTRAINT tickets_ticket_number_key UNIQUE (ticket_number);


--
-- Name: units units_name_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.units
    ADD CONSTRAINT units_name_key UNIQUE (name);


--
-- Name: units units_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.units
    ADD CONSTRAINT units_pkey PRIMARY KEY (id);


--
-- Name: users users_email_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.users
    ADD CONSTRAINT users_email_key UNIQUE (email);


--
-- Name: users users_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.users
    ADD CONSTRAINT users_pkey PRIMARY KEY (id);


--
-- Name: vouchers vouchers_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.vouchers
    ADD CONSTRAINT vouchers_pkey PRIMARY KEY (id);


--
-- Name: vouchers vouchers_voucher_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.vouchers
    ADD CONSTRAINT vouchers_voucher_number_key UNIQUE (voucher_number);


--
-- Name: warehouse_deposits warehouse_deposits_deposit_number_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.warehouse_deposits
    ADD CONSTRAINT warehouse_deposits_deposit_number_key UNIQUE (deposit_number);


--
-- Name: warehouse_deposits warehouse_deposits_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.warehouse_deposits
    ADD CONSTRAINT warehouse_deposits_pkey PRIMARY KEY (id);


--
-- Name: warehouses warehouses_code_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.warehouses
    ADD CONSTRAINT warehouses_code_key UNIQUE (code);


--
-- Name: warehouses warehouses_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.warehouses
    ADD CONSTRAINT warehouses_pkey PRIMARY KEY (id);


--
-- Name: activity_logs_created_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX activity_logs_created_idx ON public.activity_logs USING btree (created_at DESC, id DESC);


--
-- Name: activity_logs_model_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX activity_logs_model_idx ON public.activity_logs USING btree (model_type, model_id);


--
-- Name: activity_logs_module_action_created_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX activity_logs_module_action_created_idx ON public.activity_logs USING btree (module, action, created_at);


--
-- Name: cashflows_company_level_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX cashflows_company_level_idx ON public.cashflows USING btree (id DESC) WHERE (store_id IS NULL);


--
-- Name: cashflows_reversal_of_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX cashflows_reversal_of_idx ON public.cashflows USING btree (reversal_of);


--
-- Name: cashflows_reversal_of_key; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX cashflows_reversal_of_key ON public.cashflows USING btree (reversal_of) WHERE (reversal_of IS NOT NULL);


--
-- Name: cashflows_store_id_id_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX cashflows_store_id_id_idx ON public.cashflows USING btree (store_id, id DESC);


--
-- Name: cashflows_transaction_date_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX cashflows_transaction_date_idx ON public.cashflows USING btree (transaction_date);


--
-- Name: cashflows_type_date_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX cashflows_type_date_idx ON public.cashflows USING btree (type, transaction_date);


--
-- Name: customers_created_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX customers_created_idx ON public.customers USING btree (created_at DESC, id DESC);


--
-- Name: delivery_order_items_order_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX delivery_order_items_order_idx ON public.delivery_order_items USING btree (delivery_order_id);


--
-- Name: delivery_orders_sales_order_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX delivery_orders_sales_order_idx ON public.delivery_orders USING btree (sales_order_id);


--
-- Name: delivery_orders_status_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX delivery_orders_status_idx ON public.delivery_orders USING btree (status);


--
-- Name: delivery_status_history_order_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX delivery_status_history_order_idx ON public.delivery_status_history USING btree (delivery_order_id, id DESC);


--
-- Name: delivery_status_history_reference_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX delivery_status_history_reference_idx ON public.delivery_status_history USING btree (reference_type, reference_id, id DESC);


--
-- Name: dispatches_delivery_order_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX dispatches_delivery_order_idx ON public.dispatches USING btree (delivery_order_id, queue_order);


--
-- Name: dispatches_fleet_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX dispatches_fleet_idx ON public.dispatches USING btree (fleet_id);


--
-- Name: dispatches_shipment_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX dispatches_shipment_idx ON public.dispatches USING btree (shipment_id);


--
-- Name: idx_accounting_period_logs_period; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_accounting_period_logs_period ON public.accounting_period_logs USING btree (period_year, period_month);


--
-- Name: idx_advance_txns_advance; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_advance_txns_advance ON public.advance_transactions USING btree (advance_id);


--
-- Name: idx_advances_customer; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_advances_customer ON public.advances USING btree (customer_id);


--
-- Name: idx_advances_supplier; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_advances_supplier ON public.advances USING btree (supplier_id);


--
-- Name: idx_advances_type; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_advances_type ON public.advances USING btree (advance_type);


--
-- Name: idx_buyer_addresses_user_id; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_buyer_addresses_user_id ON public.buyer_addresses USING btree (user_id);


--
-- Name: idx_cart_items_cart_id; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_cart_items_cart_id ON public.cart_items USING btree (cart_id);


--
-- Name: idx_cart_items_product_id; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_cart_items_product_id ON public.cart_items USING btree (product_id);


--
-- Name: idx_carts_user_id; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_carts_user_id ON public.carts USING btree (user_id);


--
-- Name: idx_cashier_drawer_entries_shift; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_cashier_drawer_entries_shift ON public.cashier_drawer_entries USING btree (shift_id);


--
-- Name: idx_cashier_shifts_cashier; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_cashier_shifts_cashier ON public.cashier_shifts USING btree (cashier_id);


--
-- Name: idx_cashier_shifts_one_open_per_cashier; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX idx_cashier_shifts_one_open_per_cashier ON public.cashier_shifts USING btree (cashier_id) WHERE (status = 'open'::text);


--
-- Name: idx_cashier_shifts_status; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_cashier_shifts_status ON public.cashier_shifts USING btree (status);


--
-- Name: idx_customers_desa; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_customers_desa ON public.customers USING btree (desa);


--
-- Name: idx_customers_ecom_admin; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_customers_ecom_admin ON public.customers USING btree (user_id) WHERE is_ecommerce_admin;


--
-- Name: idx_customers_kecamatan; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_customers_kecamatan ON public.customers USING btree (kecamatan);


--
-- Name: idx_customers_kelurahan; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_customers_kelurahan ON public.customers USING btree (kelurahan);


--
-- Name: idx_customers_name; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_customers_name ON public.customers USING btree (name);


--
-- Name: idx_customers_user_id; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX idx_customers_user_id ON public.customers USING btree (user_id) WHERE (user_id IS NOT NULL);


--
-- Name: idx_galon_transactions_customer; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_galon_transactions_customer ON public.galon_transactions USING btree (customer_id);


--
-- Name: idx_galon_transactions_gallon_code; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_galon_transactions_gallon_code ON public.galon_transactions USING btree (gallon_code);


--
-- Name: idx_galon_transactions_status; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_galon_transactions_status ON public.galon_transactions USING btree (status);


--
-- Name: idx_galon_transactions_store; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_galon_transactions_store ON public.galon_transactions USING btree (store_id);


--
-- Name: idx_invoices_customer_id; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_invoices_customer_id ON public.invoices USING btree (customer_id, id DESC);


--
-- Name: idx_journal_entries_date; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_journal_entries_date ON public.journal_entries USING btree (entry_date);


--
-- Name: idx_journal_entries_status; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_journal_entries_status ON public.journal_entries USING btree (status);


--
-- Name: idx_journal_entries_store; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_journal_entries_store ON public.journal_entries USING btree (store_id);


--
-- Name: idx_journal_entries_type; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_journal_entries_type ON public.journal_entries USING btree (journal_type);


--
-- Name: idx_journal_lines_account; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_journal_lines_account ON public.journal_lines USING btree (account_id);


--
-- Name: idx_journal_lines_entry; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_journal_lines_entry ON public.journal_lines USING btree (journal_entry_id);


--
-- Name: idx_lhpp_group_history_do; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_lhpp_group_history_do ON public.lhpp_group_history USING btree (delivery_order_id, id DESC);


--
-- Name: idx_lhpp_group_history_group; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_lhpp_group_history_group ON public.lhpp_group_history USING btree (to_group_id, id DESC);


--
-- Name: idx_lhpp_group_items_group; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_lhpp_group_items_group ON public.lhpp_group_items USING btree (group_id);


--
-- Name: idx_lhpp_groups_assigned_to; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_lhpp_groups_assigned_to ON public.lhpp_groups USING btree (assigned_to) WHERE (assigned_to IS NOT NULL);


--
-- Name: idx_lhpp_groups_driver_date; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_lhpp_groups_driver_date ON public.lhpp_groups USING btree (driver_id, lhpp_date DESC);


--
-- Name: idx_payments_created_id; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_payments_created_id ON public.payments USING btree (created_at, id DESC);


--
-- Name: idx_payments_deposit; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_payments_deposit ON public.payments USING btree (deposit_id);


--
-- Name: idx_purchase_requisition_items_req; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_purchase_requisition_items_req ON public.purchase_requisition_items USING btree (requisition_id);


--
-- Name: idx_purchase_requisitions_status; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_purchase_requisitions_status ON public.purchase_requisitions USING btree (status, created_at DESC);


--
-- Name: idx_purchase_requisitions_store; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_purchase_requisitions_store ON public.purchase_requisitions USING btree (store_id);


--
-- Name: idx_push_subscriptions_app; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_push_subscriptions_app ON public.push_subscriptions USING btree (app);


--
-- Name: idx_push_subscriptions_user_id; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_push_subscriptions_user_id ON public.push_subscriptions USING btree (user_id);


--
-- Name: idx_pv_lines_voucher; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_pv_lines_voucher ON public.payment_voucher_lines USING btree (voucher_id);


--
-- Name: idx_report_templates_code_status; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_report_templates_code_status ON public.report_templates USING btree (report_code, status);


--
-- Name: idx_report_templates_default; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_report_templates_default ON public.report_templates USING btree (report_code, is_default) WHERE (is_default = true);


--
-- Name: idx_sales_orders_customer_type_id; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_orders_customer_type_id ON public.sales_orders USING btree (customer_id, order_type, id DESC);


--
-- Name: idx_sales_orders_order_date; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_orders_order_date ON public.sales_orders USING btree (order_date DESC);


--
-- Name: idx_sales_orders_order_type; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_orders_order_type ON public.sales_orders USING btree (order_type);


--
-- Name: idx_sales_orders_points_accrued; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_orders_points_accrued ON public.sales_orders USING btree (status, points_accrued) WHERE (points_accrued = false);


--
-- Name: idx_sales_orders_shift; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_orders_shift ON public.sales_orders USING btree (shift_id);


--
-- Name: idx_sales_orders_status; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_orders_status ON public.sales_orders USING btree (status);


--
-- Name: idx_sales_orders_store; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_orders_store ON public.sales_orders USING btree (store_id);


--
-- Name: idx_sales_orders_supervisor; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_orders_supervisor ON public.sales_orders USING btree (supervisor_id);


--
-- Name: idx_sales_return_items_order_item; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_return_items_order_item ON public.sales_return_items USING btree (sales_order_item_id);


--
-- Name: idx_sales_return_items_return; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_return_items_return ON public.sales_return_items USING btree (sales_return_id);


--
-- Name: idx_sales_returns_customer; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_returns_customer ON public.sales_returns USING btree (customer_id);


--
-- Name: idx_sales_returns_order; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_returns_order ON public.sales_returns USING btree (sales_order_id);


--
-- Name: idx_sales_targets_period; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_targets_period ON public.sales_targets USING btree (period);


--
-- Name: idx_sales_targets_role; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_targets_role ON public.sales_targets USING btree (role_level);


--
-- Name: idx_sales_targets_user; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_targets_user ON public.sales_targets USING btree (user_id);


--
-- Name: idx_sales_vouchers_expired; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_vouchers_expired ON public.sales_vouchers USING btree (expired_at);


--
-- Name: idx_sales_vouchers_status; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_sales_vouchers_status ON public.sales_vouchers USING btree (status);


--
-- Name: idx_stock_movements_created; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_stock_movements_created ON public.stock_movements USING btree (created_at DESC);


--
-- Name: idx_stock_movements_product_warehouse_created; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_stock_movements_product_warehouse_created ON public.stock_movements USING btree (product_id, warehouse_id, created_at DESC);


--
-- Name: idx_store_users_user; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_store_users_user ON public.store_users USING btree (user_id);


--
-- Name: idx_ticket_comments_ticket_created; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_ticket_comments_ticket_created ON public.ticket_comments USING btree (ticket_id, created_at);


--
-- Name: idx_tickets_assigned_to_id; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_tickets_assigned_to_id ON public.tickets USING btree (assigned_to_id);


--
-- Name: idx_tickets_created_at; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_tickets_created_at ON public.tickets USING btree (created_at DESC);


--
-- Name: idx_tickets_reporter_id; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_tickets_reporter_id ON public.tickets USING btree (reporter_id);


--
-- Name: idx_tickets_status; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_tickets_status ON public.tickets USING btree (status);


--
-- Name: idx_users_application_access; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_users_application_access ON public.users USING btree (application_access);


--
-- Name: idx_warehouse_deposits_date; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_warehouse_deposits_date ON public.warehouse_deposits USING btree (deposit_date);


--
-- Name: idx_warehouse_deposits_driver_date; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_warehouse_deposits_driver_date ON public.warehouse_deposits USING btree (driver_id, deposit_date);


--
-- Name: idx_warehouse_deposits_status; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_warehouse_deposits_status ON public.warehouse_deposits USING btree (status);


--
-- Name: idx_warehouse_deposits_warehouse; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX idx_warehouse_deposits_warehouse ON public.warehouse_deposits USING btree (warehouse_id);


--
-- Name: invoices_customer_status_due_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX invoices_customer_status_due_idx ON public.invoices USING btree (customer_id, status, due_date);


--
-- Name: invoices_gateway_transaction_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX invoices_gateway_transaction_idx ON public.invoices USING btree (gateway_transaction_id) WHERE (gateway_transaction_id IS NOT NULL);


--
-- Name: invoices_sales_order_unique_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX invoices_sales_order_unique_idx ON public.invoices USING btree (sales_order_id) WHERE (sales_order_id IS NOT NULL);


--
-- Name: invoices_snap_sweep_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX invoices_snap_sweep_idx ON public.invoices USING btree (updated_at) WHERE ((status = ANY (ARRAY['unpaid'::text, 'partial'::text])) AND (snap_order_ref IS NOT NULL));


--
-- Name: journal_entries_one_original_per_reversal_uq; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX journal_entries_one_original_per_reversal_uq ON public.journal_entries USING btree (reversal_entry_id) WHERE (reversal_entry_id IS NOT NULL);


--
-- Name: journal_entries_one_reversal_per_original_uq; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX journal_entries_one_reversal_per_original_uq ON public.journal_entries USING btree (reversal_of) WHERE (reversal_of IS NOT NULL);


--
-- Name: journal_entries_single_source_uq; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX journal_entries_single_source_uq ON public.journal_entries USING btree (source_type, source_id) WHERE (((source_type)::text = ANY ((ARRAY['goods_receipt'::character varying, 'payroll'::character varying])::text[])) AND (source_id IS NOT NULL));


--
-- Name: membership_tier_history_membership_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX membership_tier_history_membership_idx ON public.membership_tier_history USING btree (membership_id, id DESC);


--
-- Name: memberships_customer_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX memberships_customer_idx ON public.memberships USING btree (customer_id);


--
-- Name: payments_gateway_txn_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX payments_gateway_txn_idx ON public.payments USING btree (gateway, gateway_txn_id);


--
-- Name: payments_gateway_txn_unique_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX payments_gateway_txn_unique_idx ON public.payments USING btree (gateway, gateway_txn_id) WHERE ((gateway <> ''::text) AND (gateway_txn_id IS NOT NULL) AND (gateway_txn_id <> ''::text));


--
-- Name: payments_payable_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX payments_payable_idx ON public.payments USING btree (payable_type, payable_id);


--
-- Name: payments_payment_date_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX payments_payment_date_idx ON public.payments USING btree (payment_date);


--
-- Name: payments_proof_url_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX payments_proof_url_idx ON public.payments USING btree (proof_url) WHERE (proof_url IS NOT NULL);


--
-- Name: personal_access_tokens_tokenable_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX personal_access_tokens_tokenable_idx ON public.personal_access_tokens USING btree (tokenable_type, tokenable_id);


--
-- Name: product_barcodes_primary_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX product_barcodes_primary_idx ON public.product_barcodes USING btree (product_id) WHERE is_primary;


--
-- Name: product_barcodes_product_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX product_barcodes_product_idx ON public.product_barcodes USING btree (product_id);


--
-- Name: product_units_base_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX product_units_base_idx ON public.product_units USING btree (product_id) WHERE is_base;


--
-- Name: product_units_product_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX product_units_product_idx ON public.product_units USING btree (product_id);


--
-- Name: products_brand_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX products_brand_idx ON public.products USING btree (brand_id);


--
-- Name: purchase_orders_order_date_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX purchase_orders_order_date_idx ON public.purchase_orders USING btree (order_date);


--
-- Name: purchase_orders_supplier_status_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX purchase_orders_supplier_status_idx ON public.purchase_orders USING btree (supplier_id, status);


--
-- Name: roles_name_key; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX roles_name_key ON public.roles USING btree (name);


--
-- Name: sales_locations_sales_recorded_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX sales_locations_sales_recorded_idx ON public.sales_locations USING btree (sales_id, recorded_at);


--
-- Name: sales_order_items_product_unit_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX sales_order_items_product_unit_idx ON public.sales_order_items USING btree (product_unit_id);


--
-- Name: sales_order_items_sales_order_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX sales_order_items_sales_order_idx ON public.sales_order_items USING btree (sales_order_id);


--
-- Name: sales_order_status_history_order_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX sales_order_status_history_order_idx ON public.sales_order_status_history USING btree (sales_order_id, id DESC);


--
-- Name: sales_order_status_history_reference_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX sales_order_status_history_reference_idx ON public.sales_order_status_history USING btree (reference_type, reference_id, id DESC);


--
-- Name: sales_orders_created_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX sales_orders_created_idx ON public.sales_orders USING btree (created_at DESC, id DESC);


--
-- Name: sales_orders_customer_status_date_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX sales_orders_customer_status_date_idx ON public.sales_orders USING btree (customer_id, status, order_date);


--
-- Name: sales_orders_sales_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX sales_orders_sales_idx ON public.sales_orders USING btree (sales_id);


--
-- Name: sales_orders_source_type_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX sales_orders_source_type_idx ON public.sales_orders USING btree (source_type);


--
-- Name: sales_orders_warehouse_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX sales_orders_warehouse_idx ON public.sales_orders USING btree (warehouse_id);


--
-- Name: sales_routes_sales_date_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX sales_routes_sales_date_idx ON public.sales_routes USING btree (sales_id, route_date);


--
-- Name: sales_visits_sales_date_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX sales_visits_sales_date_idx ON public.sales_visits USING btree (sales_id, visit_date);


--
-- Name: shipment_items_shipment_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX shipment_items_shipment_idx ON public.shipment_items USING btree (shipment_id);


--
-- Name: shipment_tracking_events_provider_ref_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX shipment_tracking_events_provider_ref_idx ON public.shipment_tracking_events USING btree (shipment_id, provider_ref) WHERE (provider_ref IS NOT NULL);


--
-- Name: shipment_tracking_events_shipment_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX shipment_tracking_events_shipment_idx ON public.shipment_tracking_events USING btree (shipment_id, event_time DESC);


--
-- Name: shipments_barcode_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX shipments_barcode_idx ON public.shipments USING btree (barcode);


--
-- Name: shipments_delivery_order_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX shipments_delivery_order_idx ON public.shipments USING btree (delivery_order_id);


--
-- Name: shipments_status_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX shipments_status_idx ON public.shipments USING btree (status);


--
-- Name: shipments_tracking_number_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX shipments_tracking_number_idx ON public.shipments USING btree (tracking_number);


--
-- Name: stock_movements_reference_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX stock_movements_reference_idx ON public.stock_movements USING btree (reference_type, reference_id);


--
-- Name: stock_transfer_events_transfer_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX stock_transfer_events_transfer_idx ON public.stock_transfer_events USING btree (stock_transfer_id, id);


--
-- Name: uq_buyer_addresses_default_billing; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX uq_buyer_addresses_default_billing ON public.buyer_addresses USING btree (user_id) WHERE is_default_billing;


--
-- Name: uq_buyer_addresses_default_shipping; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX uq_buyer_addresses_default_shipping ON public.buyer_addresses USING btree (user_id) WHERE is_default_shipping;


--
-- Name: vouchers_po_id_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX vouchers_po_id_idx ON public.vouchers USING btree (po_id);


--
-- Name: vouchers_supplier_id_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX vouchers_supplier_id_idx ON public.vouchers USING btree (supplier_id);


--
-- Name: accounting_periods accounting_period_snapshot_immutable; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER accounting_period_snapshot_immutable BEFORE UPDATE ON public.accounting_periods FOR EACH ROW EXECUTE FUNCTION public.prevent_accounting_period_snapshot_mutation();


--
-- Name: cashflows cashflows_contract_guard; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER cashflows_contract_guard BEFORE INSERT OR DELETE OR UPDATE ON public.cashflows FOR EACH ROW EXECUTE FUNCTION public.enforce_cashflow_contract();


--
-- Name: cashier_drawer_entries cashier_drawer_open_guard; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER cashier_drawer_open_guard BEFORE INSERT ON public.cashier_drawer_entries FOR EACH ROW EXECUTE FUNCTION public.guard_open_cashier_shift();


--
-- Name: cashier_shift_closures closure_history_immutable; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER closure_history_immutable BEFORE DELETE OR UPDATE ON public.cashier_shift_closures FOR EACH ROW EXECUTE FUNCTION public.reject_cash_history_mutation();


--
-- Name: cashier_drawer_entries drawer_history_immutable; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER drawer_history_immutable BEFORE DELETE OR UPDATE ON public.cashier_drawer_entries FOR EACH ROW EXECUTE FUNCTION public.reject_cash_history_mutation();


--
-- Name: journal_entries journal_entries_mutation_guard; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER journal_entries_mutation_guard BEFORE INSERT OR DELETE OR UPDATE ON public.journal_entries FOR EACH ROW EXECUTE FUNCTION public.guard_journal_entry_mutation();


--
-- Name: journal_entries journal_entries_period_guard; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER journal_entries_period_guard BEFORE INSERT OR DELETE OR UPDATE ON public.journal_entries FOR EACH ROW EXECUTE FUNCTION public.enforce_journal_accounting_period();


--
-- Name: journal_lines journal_lines_mutation_guard; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER journal_lines_mutation_guard BEFORE INSERT OR DELETE OR UPDATE ON public.journal_lines FOR EACH ROW EXECUTE FUNCTION public.guard_journal_line_mutation();


--
-- Name: payments payment_shift_open_guard; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER payment_shift_open_guard BEFORE INSERT OR UPDATE OF amount, payable_id, payable_type, payment_method ON public.payments FOR EACH ROW EXECUTE FUNCTION public.guard_shift_financial_write();


--
-- Name: stock_transfers preserve_transfer_voucher; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER preserve_transfer_voucher BEFORE UPDATE ON public.stock_transfers FOR EACH ROW EXECUTE FUNCTION public.preserve_transfer_voucher();


--
-- Name: sales_order_items sales_order_items_snapshot_immutable; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER sales_order_items_snapshot_immutable BEFORE UPDATE ON public.sales_order_items FOR EACH ROW EXECUTE FUNCTION public.sales_order_items_snapshot_guard();


--
-- Name: sales_orders sales_order_shift_open_guard; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER sales_order_shift_open_guard BEFORE INSERT OR UPDATE OF shift_id, total_amount, paid_amount, status ON public.sales_orders FOR EACH ROW EXECUTE FUNCTION public.guard_shift_financial_write();


--
-- Name: sales_returns sales_return_shift_open_guard; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER sales_return_shift_open_guard BEFORE INSERT ON public.sales_returns FOR EACH ROW EXECUTE FUNCTION public.guard_shift_financial_write();


--
-- Name: accounting_period_logs accounting_period_logs_actor_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounting_period_logs
    ADD CONSTRAINT accounting_period_logs_actor_id_fkey FOREIGN KEY (actor_id) REFERENCES public.users(id);


--
-- Name: accounting_periods accounting_periods_locked_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounting_periods
    ADD CONSTRAINT accounting_periods_locked_by_fkey FOREIGN KEY (locked_by) REFERENCES public.users(id);


--
-- Name: accounting_periods accounting_periods_reopened_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounting_periods
    ADD CONSTRAINT accounting_periods_reopened_by_fkey FOREIGN KEY (reopened_by) REFERENCES public.users(id);


--
-- Name: accounts accounts_parent_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.accounts
    ADD CONSTRAINT accounts_parent_id_fkey FOREIGN KEY (parent_id) REFERENCES public.accounts(id);


--
-- Name: activity_logs activity_logs_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.activity_logs
    ADD CONSTRAINT activity_logs_user_id_fkey FOREIGN KEY (user_id) REFERENCES public.users(id);


--
-- Name: advance_transactions advance_transactions_advance_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.advance_transactions
    ADD CONSTRAINT advance_transactions_advance_id_fkey FOREIGN KEY (advance_id) REFERENCES public.advances(id) ON DELETE CASCADE;


--
-- Name: advance_transactions advance_transactions_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.advance_transactions
    ADD CONSTRAINT advance_transactions_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: advance_transactions advance_transactions_journal_entry_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.advance_transactions
    ADD CONSTRAINT advance_transactions_journal_entry_id_fkey FOREIGN KEY (journal_entry_id) REFERENCES public.journal_entries(id);


--
-- Name: advances advances_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.advances
    ADD CONSTRAINT advances_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: advances advances_customer_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.advances
    ADD CONSTRAINT advances_customer_id_fkey FOREIGN KEY (customer_id) REFERENCES public.customers(id);


--
-- Name: advances advances_journal_entry_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.advances
    ADD CONSTRAINT advances_journal_entry_id_fkey FOREIGN KEY (journal_entry_id) REFERENCES public.journal_entries(id);


--
-- Name: advances advances_supplier_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.advances
    ADD CONSTRAINT advances_supplier_id_fkey FOREIGN KEY (supplier_id) REFERENCES public.suppliers(id);


--
-- Name: attendances attendances_employee_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.attendances
    ADD CONSTRAINT attendances_employee_id_fkey FOREIGN KEY (employee_id) REFERENCES public.employees(id);


--
-- Name: buyer_addresses buyer_addresses_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.buyer_addresses
    ADD CONSTRAINT buyer_addresses_user_id_fkey FOREIGN KEY (user_id) REFERENCES public.users(id) ON DELETE CASCADE;


--
-- Name: cart_items cart_items_cart_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cart_items
    ADD CONSTRAINT cart_items_cart_id_fkey FOREIGN KEY (cart_id) REFERENCES public.carts(id) ON DELETE CASCADE;


--
-- Name: cart_items cart_items_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cart_items
    ADD CONSTRAINT cart_items_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id) ON DELETE CASCADE;


--
-- Name: carts carts_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.carts
    ADD CONSTRAINT carts_user_id_fkey FOREIGN KEY (user_id) REFERENCES public.users(id) ON DELETE CASCADE;


--
-- Name: cash_accounts cash_accounts_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cash_accounts
    ADD CONSTRAINT cash_accounts_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: cashflows cashflows_account_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashflows
    ADD CONSTRAINT cashflows_account_id_fkey FOREIGN KEY (account_id) REFERENCES public.cash_accounts(id);


--
-- Name: cashflows cashflows_attachment_uploaded_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashflows
    ADD CONSTRAINT cashflows_attachment_uploaded_by_fkey FOREIGN KEY (attachment_uploaded_by) REFERENCES public.users(id);


--
-- Name: cashflows cashflows_counterpart_account_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashflows
    ADD CONSTRAINT cashflows_counterpart_account_id_fkey FOREIGN KEY (counterpart_account_id) REFERENCES public.accounts(id);


--
-- Name: cashflows cashflows_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashflows
    ADD CONSTRAINT cashflows_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: cashflows cashflows_reversal_of_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashflows
    ADD CONSTRAINT cashflows_reversal_of_fkey FOREIGN KEY (reversal_of) REFERENCES public.cashflows(id);


--
-- Name: cashflows cashflows_store_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashflows
    ADD CONSTRAINT cashflows_store_id_fkey FOREIGN KEY (store_id) REFERENCES public.stores(id) ON DELETE SET NULL;


--
-- Name: cashier_drawer_entries cashier_drawer_entries_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashier_drawer_entries
    ADD CONSTRAINT cashier_drawer_entries_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: cashier_drawer_entries cashier_drawer_entries_shift_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashier_drawer_entries
    ADD CONSTRAINT cashier_drawer_entries_shift_id_fkey FOREIGN KEY (shift_id) REFERENCES public.cashier_shifts(id);


--
-- Name: cashier_shift_closures cashier_shift_closures_actor_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashier_shift_closures
    ADD CONSTRAINT cashier_shift_closures_actor_id_fkey FOREIGN KEY (actor_id) REFERENCES public.users(id);


--
-- Name: cashier_shift_closures cashier_shift_closures_shift_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashier_shift_closures
    ADD CONSTRAINT cashier_shift_closures_shift_id_fkey FOREIGN KEY (shift_id) REFERENCES public.cashier_shifts(id);


--
-- Name: cashier_shifts cashier_shifts_cashier_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.cashier_shifts
    ADD CONSTRAINT cashier_shifts_cashier_id_fkey FOREIGN KEY (cashier_id) REFERENCES public.users(id);


--
-- Name: checkout_receipts checkout_receipts_sales_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.checkout_receipts
    ADD CONSTRAINT checkout_receipts_sales_order_id_fkey FOREIGN KEY (sales_order_id) REFERENCES public.sales_orders(id);


--
-- Name: checkout_receipts checkout_receipts_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.checkout_receipts
    ADD CONSTRAINT checkout_receipts_user_id_fkey FOREIGN KEY (user_id) REFERENCES public.users(id);


--
-- Name: customers customers_assigned_sales_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.customers
    ADD CONSTRAINT customers_assigned_sales_id_fkey FOREIGN KEY (assigned_sales_id) REFERENCES public.employees(id);


--
-- Name: customers customers_billing_address_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.customers
    ADD CONSTRAINT customers_billing_address_id_fkey FOREIGN KEY (billing_address_id) REFERENCES public.buyer_addresses(id) ON DELETE SET NULL;


--
-- Name: customers customers_shipping_address_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.customers
    ADD CONSTRAINT customers_shipping_address_id_fkey FOREIGN KEY (shipping_address_id) REFERENCES public.buyer_addresses(id) ON DELETE SET NULL;


--
-- Name: customers customers_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.customers
    ADD CONSTRAINT customers_user_id_fkey FOREIGN KEY (user_id) REFERENCES public.users(id);


--
-- Name: delivery_order_items delivery_order_items_delivery_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_order_items
    ADD CONSTRAINT delivery_order_items_delivery_order_id_fkey FOREIGN KEY (delivery_order_id) REFERENCES public.delivery_orders(id) ON DELETE CASCADE;


--
-- Name: delivery_order_items delivery_order_items_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_order_items
    ADD CONSTRAINT delivery_order_items_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id);


--
-- Name: delivery_orders delivery_orders_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_orders
    ADD CONSTRAINT delivery_orders_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: delivery_orders delivery_orders_customer_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_orders
    ADD CONSTRAINT delivery_orders_customer_id_fkey FOREIGN KEY (customer_id) REFERENCES public.customers(id);


--
-- Name: delivery_orders delivery_orders_sales_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_orders
    ADD CONSTRAINT delivery_orders_sales_order_id_fkey FOREIGN KEY (sales_order_id) REFERENCES public.sales_orders(id);


--
-- Name: delivery_orders delivery_orders_warehouse_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_orders
    ADD CONSTRAINT delivery_orders_warehouse_id_fkey FOREIGN KEY (warehouse_id) REFERENCES public.warehouses(id);


--
-- Name: delivery_status_history delivery_status_history_changed_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_status_history
    ADD CONSTRAINT delivery_status_history_changed_by_fkey FOREIGN KEY (changed_by) REFERENCES public.users(id);


--
-- Name: delivery_status_history delivery_status_history_delivery_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.delivery_status_history
    ADD CONSTRAINT delivery_status_history_delivery_order_id_fkey FOREIGN KEY (delivery_order_id) REFERENCES public.delivery_orders(id);


--
-- Name: dispatches dispatches_delivery_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.dispatches
    ADD CONSTRAINT dispatches_delivery_order_id_fkey FOREIGN KEY (delivery_order_id) REFERENCES public.delivery_orders(id);


--
-- Name: dispatches dispatches_dispatcher_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.dispatches
    ADD CONSTRAINT dispatches_dispatcher_id_fkey FOREIGN KEY (dispatcher_id) REFERENCES public.users(id);


--
-- Name: dispatches dispatches_driver_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.dispatches
    ADD CONSTRAINT dispatches_driver_id_fkey FOREIGN KEY (driver_id) REFERENCES public.users(id);


--
-- Name: dispatches dispatches_fleet_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.dispatches
    ADD CONSTRAINT dispatches_fleet_id_fkey FOREIGN KEY (fleet_id) REFERENCES public.fleet(id);


--
-- Name: dispatches dispatches_shipment_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.dispatches
    ADD CONSTRAINT dispatches_shipment_id_fkey FOREIGN KEY (shipment_id) REFERENCES public.shipments(id);


--
-- Name: email_verification_codes email_verification_codes_email_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.email_verification_codes
    ADD CONSTRAINT email_verification_codes_email_fkey FOREIGN KEY (email) REFERENCES public.users(email);


--
-- Name: employees employees_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.employees
    ADD CONSTRAINT employees_user_id_fkey FOREIGN KEY (user_id) REFERENCES public.users(id);


--
-- Name: galon_transactions galon_transactions_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.galon_transactions
    ADD CONSTRAINT galon_transactions_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id) ON DELETE SET NULL;


--
-- Name: galon_transactions galon_transactions_customer_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.galon_transactions
    ADD CONSTRAINT galon_transactions_customer_id_fkey FOREIGN KEY (customer_id) REFERENCES public.customers(id);


--
-- Name: galon_transactions galon_transactions_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.galon_transactions
    ADD CONSTRAINT galon_transactions_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id);


--
-- Name: galon_transactions galon_transactions_store_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.galon_transactions
    ADD CONSTRAINT galon_transactions_store_id_fkey FOREIGN KEY (store_id) REFERENCES public.stores(id);


--
-- Name: goods_receipt_items goods_receipt_items_goods_receipt_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.goods_receipt_items
    ADD CONSTRAINT goods_receipt_items_goods_receipt_id_fkey FOREIGN KEY (goods_receipt_id) REFERENCES public.goods_receipts(id) ON DELETE CASCADE;


--
-- Name: goods_receipt_items goods_receipt_items_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.goods_receipt_items
    ADD CONSTRAINT goods_receipt_items_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id);


--
-- Name: goods_receipt_items goods_receipt_items_purchase_order_item_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.goods_receipt_items
    ADD CONSTRAINT goods_receipt_items_purchase_order_item_id_fkey FOREIGN KEY (purchase_order_item_id) REFERENCES public.purchase_order_items(id);


--
-- Name: goods_receipts goods_receipts_purchase_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.goods_receipts
    ADD CONSTRAINT goods_receipts_purchase_order_id_fkey FOREIGN KEY (purchase_order_id) REFERENCES public.purchase_orders(id);


--
-- Name: goods_receipts goods_receipts_received_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.goods_receipts
    ADD CONSTRAINT goods_receipts_received_by_fkey FOREIGN KEY (received_by) REFERENCES public.users(id);


--
-- Name: goods_receipts goods_receipts_warehouse_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.goods_receipts
    ADD CONSTRAINT goods_receipts_warehouse_id_fkey FOREIGN KEY (warehouse_id) REFERENCES public.warehouses(id);


--
-- Name: invoices invoices_customer_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.invoices
    ADD CONSTRAINT invoices_customer_id_fkey FOREIGN KEY (customer_id) REFERENCES public.customers(id);


--
-- Name: invoices invoices_sales_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.invoices
    ADD CONSTRAINT invoices_sales_order_id_fkey FOREIGN KEY (sales_order_id) REFERENCES public.sales_orders(id);


--
-- Name: journal_entries journal_entries_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.journal_entries
    ADD CONSTRAINT journal_entries_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: journal_entries journal_entries_posted_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.journal_entries
    ADD CONSTRAINT journal_entries_posted_by_fkey FOREIGN KEY (posted_by) REFERENCES public.users(id);


--
-- Name: journal_entries journal_entries_reversal_entry_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.journal_entries
    ADD CONSTRAINT journal_entries_reversal_entry_id_fkey FOREIGN KEY (reversal_entry_id) REFERENCES public.journal_entries(id);


--
-- Name: journal_entries journal_entries_reversal_of_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.journal_entries
    ADD CONSTRAINT journal_entries_reversal_of_fkey FOREIGN KEY (reversal_of) REFERENCES public.journal_entries(id);


--
-- Name: journal_entries journal_entries_store_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.journal_entries
    ADD CONSTRAINT journal_entries_store_id_fkey FOREIGN KEY (store_id) REFERENCES public.stores(id);


--
-- Name: journal_lines journal_lines_account_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.journal_lines
    ADD CONSTRAINT journal_lines_account_id_fkey FOREIGN KEY (account_id) REFERENCES public.accounts(id);


--
-- Name: journal_lines journal_lines_department_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.journal_lines
    ADD CONSTRAINT journal_lines_department_id_fkey FOREIGN KEY (department_id) REFERENCES public.accounting_departments(id);


--
-- Name: journal_lines journal_lines_journal_entry_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.journal_lines
    ADD CONSTRAINT journal_lines_journal_entry_id_fkey FOREIGN KEY (journal_entry_id) REFERENCES public.journal_entries(id) ON DELETE CASCADE;


--
-- Name: leaves leaves_approved_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.leaves
    ADD CONSTRAINT leaves_approved_by_fkey FOREIGN KEY (approved_by) REFERENCES public.users(id);


--
-- Name: leaves leaves_employee_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.leaves
    ADD CONSTRAINT leaves_employee_id_fkey FOREIGN KEY (employee_id) REFERENCES public.employees(id);


--
-- Name: lhpp_group_history lhpp_group_history_changed_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_group_history
    ADD CONSTRAINT lhpp_group_history_changed_by_fkey FOREIGN KEY (changed_by) REFERENCES public.users(id);


--
-- Name: lhpp_group_history lhpp_group_history_delivery_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_group_history
    ADD CONSTRAINT lhpp_group_history_delivery_order_id_fkey FOREIGN KEY (delivery_order_id) REFERENCES public.delivery_orders(id) ON DELETE SET NULL;


--
-- Name: lhpp_group_history lhpp_group_history_from_driver_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_group_history
    ADD CONSTRAINT lhpp_group_history_from_driver_id_fkey FOREIGN KEY (from_driver_id) REFERENCES public.users(id);


--
-- Name: lhpp_group_history lhpp_group_history_from_group_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_group_history
    ADD CONSTRAINT lhpp_group_history_from_group_id_fkey FOREIGN KEY (from_group_id) REFERENCES public.lhpp_groups(id) ON DELETE SET NULL;


--
-- Name: lhpp_group_history lhpp_group_history_to_driver_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_group_history
    ADD CONSTRAINT lhpp_group_history_to_driver_id_fkey FOREIGN KEY (to_driver_id) REFERENCES public.users(id);


--
-- Name: lhpp_group_history lhpp_group_history_to_group_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_group_history
    ADD CONSTRAINT lhpp_group_history_to_group_id_fkey FOREIGN KEY (to_group_id) REFERENCES public.lhpp_groups(id) ON DELETE SET NULL;


--
-- Name: lhpp_group_items lhpp_group_items_added_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_group_items
    ADD CONSTRAINT lhpp_group_items_added_by_fkey FOREIGN KEY (added_by) REFERENCES public.users(id);


--
-- Name: lhpp_group_items lhpp_group_items_delivery_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_group_items
    ADD CONSTRAINT lhpp_group_items_delivery_order_id_fkey FOREIGN KEY (delivery_order_id) REFERENCES public.delivery_orders(id) ON DELETE CASCADE;


--
-- Name: lhpp_group_items lhpp_group_items_group_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_group_items
    ADD CONSTRAINT lhpp_group_items_group_id_fkey FOREIGN KEY (group_id) REFERENCES public.lhpp_groups(id);


--
-- Name: lhpp_groups lhpp_groups_assigned_to_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_groups
    ADD CONSTRAINT lhpp_groups_assigned_to_fkey FOREIGN KEY (assigned_to) REFERENCES public.users(id);


--
-- Name: lhpp_groups lhpp_groups_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_groups
    ADD CONSTRAINT lhpp_groups_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: lhpp_groups lhpp_groups_driver_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_groups
    ADD CONSTRAINT lhpp_groups_driver_id_fkey FOREIGN KEY (driver_id) REFERENCES public.users(id);


--
-- Name: lhpp_groups lhpp_groups_voided_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.lhpp_groups
    ADD CONSTRAINT lhpp_groups_voided_by_fkey FOREIGN KEY (voided_by) REFERENCES public.users(id);


--
-- Name: membership_tier_config_history membership_tier_config_history_membership_tier_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.membership_tier_config_history
    ADD CONSTRAINT membership_tier_config_history_membership_tier_id_fkey FOREIGN KEY (membership_tier_id) REFERENCES public.membership_tiers(id);


--
-- Name: membership_tier_history membership_tier_history_changed_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.membership_tier_history
    ADD CONSTRAINT membership_tier_history_changed_by_fkey FOREIGN KEY (changed_by) REFERENCES public.users(id);


--
-- Name: membership_tier_history membership_tier_history_membership_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.membership_tier_history
    ADD CONSTRAINT membership_tier_history_membership_id_fkey FOREIGN KEY (membership_id) REFERENCES public.memberships(id) ON DELETE CASCADE;


--
-- Name: memberships memberships_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.memberships
    ADD CONSTRAINT memberships_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: memberships memberships_customer_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.memberships
    ADD CONSTRAINT memberships_customer_id_fkey FOREIGN KEY (customer_id) REFERENCES public.customers(id);


--
-- Name: payment_voucher_lines payment_voucher_lines_account_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payment_voucher_lines
    ADD CONSTRAINT payment_voucher_lines_account_id_fkey FOREIGN KEY (account_id) REFERENCES public.accounts(id);


--
-- Name: payment_voucher_lines payment_voucher_lines_voucher_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payment_voucher_lines
    ADD CONSTRAINT payment_voucher_lines_voucher_id_fkey FOREIGN KEY (voucher_id) REFERENCES public.payment_vouchers(id) ON DELETE CASCADE;


--
-- Name: payment_vouchers payment_vouchers_account_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payment_vouchers
    ADD CONSTRAINT payment_vouchers_account_id_fkey FOREIGN KEY (account_id) REFERENCES public.cash_accounts(id);


--
-- Name: payment_vouchers payment_vouchers_approved_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payment_vouchers
    ADD CONSTRAINT payment_vouchers_approved_by_fkey FOREIGN KEY (approved_by) REFERENCES public.users(id);


--
-- Name: payment_vouchers payment_vouchers_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payment_vouchers
    ADD CONSTRAINT payment_vouchers_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: payments payments_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payments
    ADD CONSTRAINT payments_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: payments payments_deposit_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payments
    ADD CONSTRAINT payments_deposit_id_fkey FOREIGN KEY (deposit_id) REFERENCES public.warehouse_deposits(id);


--
-- Name: payrolls payrolls_employee_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.payrolls
    ADD CONSTRAINT payrolls_employee_id_fkey FOREIGN KEY (employee_id) REFERENCES public.employees(id);


--
-- Name: performances performances_employee_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.performances
    ADD CONSTRAINT performances_employee_id_fkey FOREIGN KEY (employee_id) REFERENCES public.employees(id);


--
-- Name: performances performances_evaluator_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.performances
    ADD CONSTRAINT performances_evaluator_id_fkey FOREIGN KEY (evaluator_id) REFERENCES public.users(id);


--
-- Name: product_barcodes product_barcodes_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.product_barcodes
    ADD CONSTRAINT product_barcodes_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id) ON DELETE CASCADE;


--
-- Name: product_barcodes product_barcodes_product_unit_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.product_barcodes
    ADD CONSTRAINT product_barcodes_product_unit_id_fkey FOREIGN KEY (product_unit_id) REFERENCES public.product_units(id) ON DELETE CASCADE;


--
-- Name: product_units product_units_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.product_units
    ADD CONSTRAINT product_units_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id) ON DELETE CASCADE;


--
-- Name: product_units product_units_unit_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.product_units
    ADD CONSTRAINT product_units_unit_id_fkey FOREIGN KEY (unit_id) REFERENCES public.units(id);


--
-- Name: products products_brand_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.products
    ADD CONSTRAINT products_brand_id_fkey FOREIGN KEY (brand_id) REFERENCES public.brands(id);


--
-- Name: products products_category_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.products
    ADD CONSTRAINT products_category_id_fkey FOREIGN KEY (category_id) REFERENCES public.categories(id);


--
-- Name: products products_unit_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.products
    ADD CONSTRAINT products_unit_id_fkey FOREIGN KEY (unit_id) REFERENCES public.units(id);


--
-- Name: purchase_order_items purchase_order_items_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_order_items
    ADD CONSTRAINT purchase_order_items_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id);


--
-- Name: purchase_order_items purchase_order_items_purchase_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_order_items
    ADD CONSTRAINT purchase_order_items_purchase_order_id_fkey FOREIGN KEY (purchase_order_id) REFERENCES public.purchase_orders(id) ON DELETE CASCADE;


--
-- Name: purchase_orders purchase_orders_approved_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_orders
    ADD CONSTRAINT purchase_orders_approved_by_fkey FOREIGN KEY (approved_by) REFERENCES public.users(id);


--
-- Name: purchase_orders purchase_orders_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_orders
    ADD CONSTRAINT purchase_orders_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: purchase_orders purchase_orders_printed_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_orders
    ADD CONSTRAINT purchase_orders_printed_by_fkey FOREIGN KEY (printed_by) REFERENCES public.users(id);


--
-- Name: purchase_orders purchase_orders_supplier_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_orders
    ADD CONSTRAINT purchase_orders_supplier_id_fkey FOREIGN KEY (supplier_id) REFERENCES public.suppliers(id);


--
-- Name: purchase_orders purchase_orders_warehouse_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_orders
    ADD CONSTRAINT purchase_orders_warehouse_id_fkey FOREIGN KEY (warehouse_id) REFERENCES public.warehouses(id);


--
-- Name: purchase_requisition_items purchase_requisition_items_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_requisition_items
    ADD CONSTRAINT purchase_requisition_items_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id);


--
-- Name: purchase_requisition_items purchase_requisition_items_requisition_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_requisition_items
    ADD CONSTRAINT purchase_requisition_items_requisition_id_fkey FOREIGN KEY (requisition_id) REFERENCES public.purchase_requisitions(id) ON DELETE CASCADE;


--
-- Name: purchase_requisitions purchase_requisitions_po_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_requisitions
    ADD CONSTRAINT purchase_requisitions_po_id_fkey FOREIGN KEY (po_id) REFERENCES public.purchase_orders(id);


--
-- Name: purchase_requisitions purchase_requisitions_requested_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_requisitions
    ADD CONSTRAINT purchase_requisitions_requested_by_fkey FOREIGN KEY (requested_by) REFERENCES public.users(id);


--
-- Name: purchase_requisitions purchase_requisitions_reviewed_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_requisitions
    ADD CONSTRAINT purchase_requisitions_reviewed_by_fkey FOREIGN KEY (reviewed_by) REFERENCES public.users(id);


--
-- Name: purchase_requisitions purchase_requisitions_store_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_requisitions
    ADD CONSTRAINT purchase_requisitions_store_id_fkey FOREIGN KEY (store_id) REFERENCES public.stores(id);


--
-- Name: purchase_requisitions purchase_requisitions_warehouse_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.purchase_requisitions
    ADD CONSTRAINT purchase_requisitions_warehouse_id_fkey FOREIGN KEY (warehouse_id) REFERENCES public.warehouses(id);


--
-- Name: push_subscriptions push_subscriptions_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.push_subscriptions
    ADD CONSTRAINT push_subscriptions_user_id_fkey FOREIGN KEY (user_id) REFERENCES public.users(id) ON DELETE CASCADE;


--
-- Name: report_templates report_templates_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.report_templates
    ADD CONSTRAINT report_templates_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id) ON DELETE SET NULL;


--
-- Name: report_templates report_templates_updated_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.report_templates
    ADD CONSTRAINT report_templates_updated_by_fkey FOREIGN KEY (updated_by) REFERENCES public.users(id) ON DELETE SET NULL;


--
-- Name: sales_activities sales_activities_customer_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_activities
    ADD CONSTRAINT sales_activities_customer_id_fkey FOREIGN KEY (customer_id) REFERENCES public.customers(id);


--
-- Name: sales_activities sales_activities_sales_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_activities
    ADD CONSTRAINT sales_activities_sales_id_fkey FOREIGN KEY (sales_id) REFERENCES public.employees(id);


--
-- Name: sales_activities sales_activities_sales_visit_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_activities
    ADD CONSTRAINT sales_activities_sales_visit_id_fkey FOREIGN KEY (sales_visit_id) REFERENCES public.sales_visits(id);


--
-- Name: sales_locations sales_locations_sales_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_locations
    ADD CONSTRAINT sales_locations_sales_id_fkey FOREIGN KEY (sales_id) REFERENCES public.employees(id);


--
-- Name: sales_order_items sales_order_items_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_order_items
    ADD CONSTRAINT sales_order_items_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id);


--
-- Name: sales_order_items sales_order_items_product_unit_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_order_items
    ADD CONSTRAINT sales_order_items_product_unit_id_fkey FOREIGN KEY (product_unit_id) REFERENCES public.product_units(id);


--
-- Name: sales_order_items sales_order_items_sales_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_order_items
    ADD CONSTRAINT sales_order_items_sales_order_id_fkey FOREIGN KEY (sales_order_id) REFERENCES public.sales_orders(id) ON DELETE CASCADE;


--
-- Name: sales_order_items sales_order_items_unit_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_order_items
    ADD CONSTRAINT sales_order_items_unit_id_fkey FOREIGN KEY (unit_id) REFERENCES public.units(id);


--
-- Name: sales_order_status_history sales_order_status_history_changed_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_order_status_history
    ADD CONSTRAINT sales_order_status_history_changed_by_fkey FOREIGN KEY (changed_by) REFERENCES public.users(id);


--
-- Name: sales_order_status_history sales_order_status_history_sales_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_order_status_history
    ADD CONSTRAINT sales_order_status_history_sales_order_id_fkey FOREIGN KEY (sales_order_id) REFERENCES public.sales_orders(id);


--
-- Name: sales_orders sales_orders_approved_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_orders
    ADD CONSTRAINT sales_orders_approved_by_fkey FOREIGN KEY (approved_by) REFERENCES public.users(id);


--
-- Name: sales_orders sales_orders_customer_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_orders
    ADD CONSTRAINT sales_orders_customer_id_fkey FOREIGN KEY (customer_id) REFERENCES public.customers(id);


--
-- Name: sales_orders sales_orders_sales_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_orders
    ADD CONSTRAINT sales_orders_sales_id_fkey FOREIGN KEY (sales_id) REFERENCES public.employees(id);


--
-- Name: sales_orders sales_orders_shift_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_orders
    ADD CONSTRAINT sales_orders_shift_id_fkey FOREIGN KEY (shift_id) REFERENCES public.cashier_shifts(id);


--
-- Name: sales_orders sales_orders_store_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_orders
    ADD CONSTRAINT sales_orders_store_id_fkey FOREIGN KEY (store_id) REFERENCES public.stores(id) ON DELETE SET NULL;


--
-- Name: sales_orders sales_orders_supervisor_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_orders
    ADD CONSTRAINT sales_orders_supervisor_id_fkey FOREIGN KEY (supervisor_id) REFERENCES public.users(id);


--
-- Name: sales_orders sales_orders_warehouse_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_orders
    ADD CONSTRAINT sales_orders_warehouse_id_fkey FOREIGN KEY (warehouse_id) REFERENCES public.warehouses(id);


--
-- Name: sales_return_items sales_return_items_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_return_items
    ADD CONSTRAINT sales_return_items_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id);


--
-- Name: sales_return_items sales_return_items_sales_order_item_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_return_items
    ADD CONSTRAINT sales_return_items_sales_order_item_id_fkey FOREIGN KEY (sales_order_item_id) REFERENCES public.sales_order_items(id);


--
-- Name: sales_return_items sales_return_items_sales_return_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_return_items
    ADD CONSTRAINT sales_return_items_sales_return_id_fkey FOREIGN KEY (sales_return_id) REFERENCES public.sales_returns(id);


--
-- Name: sales_returns sales_returns_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_returns
    ADD CONSTRAINT sales_returns_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: sales_returns sales_returns_customer_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_returns
    ADD CONSTRAINT sales_returns_customer_id_fkey FOREIGN KEY (customer_id) REFERENCES public.customers(id);


--
-- Name: sales_returns sales_returns_sales_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_returns
    ADD CONSTRAINT sales_returns_sales_order_id_fkey FOREIGN KEY (sales_order_id) REFERENCES public.sales_orders(id);


--
-- Name: sales_returns sales_returns_warehouse_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_returns
    ADD CONSTRAINT sales_returns_warehouse_id_fkey FOREIGN KEY (warehouse_id) REFERENCES public.warehouses(id);


--
-- Name: sales_routes sales_routes_sales_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_routes
    ADD CONSTRAINT sales_routes_sales_id_fkey FOREIGN KEY (sales_id) REFERENCES public.employees(id);


--
-- Name: sales_targets sales_targets_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_targets
    ADD CONSTRAINT sales_targets_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id) ON DELETE SET NULL;


--
-- Name: sales_targets sales_targets_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_targets
    ADD CONSTRAINT sales_targets_user_id_fkey FOREIGN KEY (user_id) REFERENCES public.users(id) ON DELETE SET NULL;


--
-- Name: sales_visits sales_visits_customer_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_visits
    ADD CONSTRAINT sales_visits_customer_id_fkey FOREIGN KEY (customer_id) REFERENCES public.customers(id);


--
-- Name: sales_visits sales_visits_sales_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_visits
    ADD CONSTRAINT sales_visits_sales_id_fkey FOREIGN KEY (sales_id) REFERENCES public.employees(id);


--
-- Name: sales_visits sales_visits_sales_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_visits
    ADD CONSTRAINT sales_visits_sales_order_id_fkey FOREIGN KEY (sales_order_id) REFERENCES public.sales_orders(id);


--
-- Name: sales_visits sales_visits_scheduled_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_visits
    ADD CONSTRAINT sales_visits_scheduled_by_fkey FOREIGN KEY (scheduled_by) REFERENCES public.employees(id);


--
-- Name: sales_vouchers sales_vouchers_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.sales_vouchers
    ADD CONSTRAINT sales_vouchers_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: shipment_items shipment_items_delivery_order_item_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipment_items
    ADD CONSTRAINT shipment_items_delivery_order_item_id_fkey FOREIGN KEY (delivery_order_item_id) REFERENCES public.delivery_order_items(id);


--
-- Name: shipment_items shipment_items_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipment_items
    ADD CONSTRAINT shipment_items_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id);


--
-- Name: shipment_items shipment_items_shipment_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipment_items
    ADD CONSTRAINT shipment_items_shipment_id_fkey FOREIGN KEY (shipment_id) REFERENCES public.shipments(id) ON DELETE CASCADE;


--
-- Name: shipment_tracking_events shipment_tracking_events_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipment_tracking_events
    ADD CONSTRAINT shipment_tracking_events_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: shipment_tracking_events shipment_tracking_events_shipment_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipment_tracking_events
    ADD CONSTRAINT shipment_tracking_events_shipment_id_fkey FOREIGN KEY (shipment_id) REFERENCES public.shipments(id) ON DELETE CASCADE;


--
-- Name: shipments shipments_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipments
    ADD CONSTRAINT shipments_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: shipments shipments_delivery_order_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.shipments
    ADD CONSTRAINT shipments_delivery_order_id_fkey FOREIGN KEY (delivery_order_id) REFERENCES public.delivery_orders(id);


--
-- Name: stock_movements stock_movements_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_movements
    ADD CONSTRAINT stock_movements_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: stock_movements stock_movements_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_movements
    ADD CONSTRAINT stock_movements_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id);


--
-- Name: stock_movements stock_movements_warehouse_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_movements
    ADD CONSTRAINT stock_movements_warehouse_id_fkey FOREIGN KEY (warehouse_id) REFERENCES public.warehouses(id);


--
-- Name: stock_operation_receipts stock_operation_receipts_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_operation_receipts
    ADD CONSTRAINT stock_operation_receipts_user_id_fkey FOREIGN KEY (user_id) REFERENCES public.users(id);


--
-- Name: stock_opname_items stock_opname_items_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_opname_items
    ADD CONSTRAINT stock_opname_items_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id);


--
-- Name: stock_opname_items stock_opname_items_stock_opname_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_opname_items
    ADD CONSTRAINT stock_opname_items_stock_opname_id_fkey FOREIGN KEY (stock_opname_id) REFERENCES public.stock_opnames(id) ON DELETE CASCADE;


--
-- Name: stock_opnames stock_opnames_approved_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_opnames
    ADD CONSTRAINT stock_opnames_approved_by_fkey FOREIGN KEY (approved_by) REFERENCES public.users(id);


--
-- Name: stock_opnames stock_opnames_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_opnames
    ADD CONSTRAINT stock_opnames_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: stock_opnames stock_opnames_warehouse_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_opnames
    ADD CONSTRAINT stock_opnames_warehouse_id_fkey FOREIGN KEY (warehouse_id) REFERENCES public.warehouses(id);


--
-- Name: stock_transfer_events stock_transfer_events_actor_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfer_events
    ADD CONSTRAINT stock_transfer_events_actor_id_fkey FOREIGN KEY (actor_id) REFERENCES public.users(id);


--
-- Name: stock_transfer_events stock_transfer_events_stock_transfer_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfer_events
    ADD CONSTRAINT stock_transfer_events_stock_transfer_id_fkey FOREIGN KEY (stock_transfer_id) REFERENCES public.stock_transfers(id);


--
-- Name: stock_transfer_items stock_transfer_items_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfer_items
    ADD CONSTRAINT stock_transfer_items_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id);


--
-- Name: stock_transfer_items stock_transfer_items_stock_transfer_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfer_items
    ADD CONSTRAINT stock_transfer_items_stock_transfer_id_fkey FOREIGN KEY (stock_transfer_id) REFERENCES public.stock_transfers(id) ON DELETE CASCADE;


--
-- Name: stock_transfers stock_transfers_approved_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfers
    ADD CONSTRAINT stock_transfers_approved_by_fkey FOREIGN KEY (approved_by) REFERENCES public.users(id);


--
-- Name: stock_transfers stock_transfers_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfers
    ADD CONSTRAINT stock_transfers_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: stock_transfers stock_transfers_from_warehouse_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfers
    ADD CONSTRAINT stock_transfers_from_warehouse_id_fkey FOREIGN KEY (from_warehouse_id) REFERENCES public.warehouses(id);


--
-- Name: stock_transfers stock_transfers_to_warehouse_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stock_transfers
    ADD CONSTRAINT stock_transfers_to_warehouse_id_fkey FOREIGN KEY (to_warehouse_id) REFERENCES public.warehouses(id);


--
-- Name: stocks stocks_product_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stocks
    ADD CONSTRAINT stocks_product_id_fkey FOREIGN KEY (product_id) REFERENCES public.products(id);


--
-- Name: stocks stocks_warehouse_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stocks
    ADD CONSTRAINT stocks_warehouse_id_fkey FOREIGN KEY (warehouse_id) REFERENCES public.warehouses(id);


--
-- Name: store_users store_users_store_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.store_users
    ADD CONSTRAINT store_users_store_id_fkey FOREIGN KEY (store_id) REFERENCES public.stores(id) ON DELETE CASCADE;


--
-- Name: store_users store_users_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.store_users
    ADD CONSTRAINT store_users_user_id_fkey FOREIGN KEY (user_id) REFERENCES public.users(id) ON DELETE CASCADE;


--
-- Name: stores stores_warehouse_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.stores
    ADD CONSTRAINT stores_warehouse_id_fkey FOREIGN KEY (warehouse_id) REFERENCES public.warehouses(id);


--
-- Name: ticket_comments ticket_comments_ticket_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.ticket_comments
    ADD CONSTRAINT ticket_comments_ticket_id_fkey FOREIGN KEY (ticket_id) REFERENCES public.tickets(id) ON DELETE CASCADE;


--
-- Name: ticket_comments ticket_comments_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.ticket_comments
    ADD CONSTRAINT ticket_comments_user_id_fkey FOREIGN KEY (user_id) REFERENCES public.users(id) ON DELETE CASCADE;


--
-- Name: tickets tickets_assigned_to_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.tickets
    ADD CONSTRAINT tickets_assigned_to_id_fkey FOREIGN KEY (assigned_to_id) REFERENCES public.users(id) ON DELETE SET NULL;


--
-- Name: tickets tickets_reporter_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.tickets
    ADD CONSTRAINT tickets_reporter_id_fkey FOREIGN KEY (reporter_id) REFERENCES public.users(id) ON DELETE CASCADE;


--
-- Name: vouchers vouchers_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.vouchers
    ADD CONSTRAINT vouchers_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: vouchers vouchers_po_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.vouchers
    ADD CONSTRAINT vouchers_po_id_fkey FOREIGN KEY (po_id) REFERENCES public.purchase_orders(id);


--
-- Name: vouchers vouchers_printed_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.vouchers
    ADD CONSTRAINT vouchers_printed_by_fkey FOREIGN KEY (printed_by) REFERENCES public.users(id);


--
-- Name: vouchers vouchers_supplier_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.vouchers
    ADD CONSTRAINT vouchers_supplier_id_fkey FOREIGN KEY (supplier_id) REFERENCES public.suppliers(id);


--
-- Name: warehouse_deposits warehouse_deposits_created_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.warehouse_deposits
    ADD CONSTRAINT warehouse_deposits_created_by_fkey FOREIGN KEY (created_by) REFERENCES public.users(id);


--
-- Name: warehouse_deposits warehouse_deposits_drawer_entry_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.warehouse_deposits
    ADD CONSTRAINT warehouse_deposits_drawer_entry_id_fkey FOREIGN KEY (drawer_entry_id) REFERENCES public.cashier_drawer_entries(id);


--
-- Name: warehouse_deposits warehouse_deposits_driver_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.warehouse_deposits
    ADD CONSTRAINT warehouse_deposits_driver_id_fkey FOREIGN KEY (driver_id) REFERENCES public.users(id);


--
-- Name: warehouse_deposits warehouse_deposits_received_by_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.warehouse_deposits
    ADD CONSTRAINT warehouse_deposits_received_by_fkey FOREIGN KEY (received_by) REFERENCES public.users(id);


--
-- Name: warehouse_deposits warehouse_deposits_shift_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.warehouse_deposits
    ADD CONSTRAINT warehouse_deposits_shift_id_fkey FOREIGN KEY (shift_id) REFERENCES public.cashier_shifts(id);


--
-- Name: warehouse_deposits warehouse_deposits_warehouse_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.warehouse_deposits
    ADD CONSTRAINT warehouse_deposits_warehouse_id_fkey FOREIGN KEY (warehouse_id) REFERENCES public.warehouses(id);


--
-- Name: warehouses warehouses_manager_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.warehouses
    ADD CONSTRAINT warehouses_manager_id_fkey FOREIGN KEY (manager_id) REFERENCES public.employees(id);


--
-- PostgreSQL database dump complete
--


