-- The staff register. Employees are only ever stamped as deleted, so every
-- reference to them stays valid and a number or NIK once used stays taken.
CREATE TABLE employees (
  id                      bigserial     PRIMARY KEY,
  employee_number         varchar(30)   NOT NULL CONSTRAINT employees_employee_number_key UNIQUE,
  user_id                 bigint        REFERENCES users (id),
  name                    varchar(255)  NOT NULL,
  nik                     varchar(20)   CONSTRAINT employees_nik_key UNIQUE,
  department              text          NOT NULL DEFAULT 'operations'
                            CHECK (department IN ('management', 'sales', 'finance', 'warehouse',
                                                  'hr', 'it', 'operations')),
  position                varchar(255),
  employment_type         text          NOT NULL DEFAULT 'permanent'
                            CHECK (employment_type IN ('permanent', 'contract', 'freelance',
                                                       'intern')),
  join_date               date,
  end_date                date,
  basic_salary            numeric(15,2) NOT NULL DEFAULT 0,
  phone                   varchar(20),
  email                   varchar(255),
  address                 text,
  city                    varchar(100),
  bank_name               varchar(100),
  bank_account            varchar(50),
  bank_account_name       varchar(255),
  photo                   varchar(255),
  is_active               boolean       NOT NULL DEFAULT true,
  deleted_at              timestamptz,
  created_at              timestamptz   NOT NULL DEFAULT now(),
  updated_at              timestamptz   NOT NULL DEFAULT now(),
  leave_balance           numeric       NOT NULL DEFAULT 12,
  leave_used              numeric       NOT NULL DEFAULT 0,
  job_level               varchar(100)  NOT NULL DEFAULT 'staff',
  allowance               numeric(15,2) NOT NULL DEFAULT 0,
  npwp                    varchar(30),
  bpjs_ketenagakerjaan_no varchar(50),
  bpjs_kesehatan_no       varchar(50)
);

-- References to employees from the tables created before this fragment.
ALTER TABLE customers
  ADD CONSTRAINT customers_assigned_sales_id_fkey
    FOREIGN KEY (assigned_sales_id) REFERENCES employees (id);
ALTER TABLE warehouses
  ADD CONSTRAINT warehouses_manager_id_fkey
    FOREIGN KEY (manager_id) REFERENCES employees (id);
