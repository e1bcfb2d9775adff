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

-- One row per employee and business day: clock times with the device's
-- position, the status, and the hours worked (overtime included).
CREATE TABLE attendances (
  id               bigserial     PRIMARY KEY,
  employee_id      bigint        NOT NULL REFERENCES employees (id),
  attendance_date  date          NOT NULL,
  clock_in         timestamptz,
  clock_out        timestamptz,
  clock_in_lat     numeric(10,8),
  clock_in_lng     numeric(11,8),
  clock_out_lat    numeric(10,8),
  clock_out_lng    numeric(11,8),
  status           text          NOT NULL DEFAULT 'present'
                     CHECK (status IN ('present', 'late', 'absent', 'leave', 'holiday', 'wfh')),
  work_hours       numeric(10,2),
  overtime_hours   numeric(10,2),
  notes            text,
  photo_clock_in   varchar(255),
  photo_clock_out  varchar(255),
  created_at       timestamptz   NOT NULL DEFAULT now(),
  updated_at       timestamptz   NOT NULL DEFAULT now(),
  CONSTRAINT check_attendances_employee_date UNIQUE (employee_id, attendance_date)
);

-- Leaves of whole calendar days; approval draws on the employee's balance.
CREATE TABLE leaves (
  id           bigserial    PRIMARY KEY,
  employee_id  bigint       NOT NULL REFERENCES employees (id),
  leave_type   text         NOT NULL
                 CHECK (leave_type IN ('annual', 'sick', 'maternity', 'paternity', 'emergency',
                                       'unpaid')),
  start_date   date         NOT NULL,
  end_date     date         NOT NULL,
  total_days   integer      NOT NULL DEFAULT 0,
  reason       text,
  status       text         NOT NULL DEFAULT 'pending'
                 CHECK (status IN ('pending', 'approved', 'rejected', 'cancelled')),
  approved_by  bigint       REFERENCES users (id),
  approved_at  timestamptz,
  notes        text,
  created_at   timestamptz  NOT NULL DEFAULT now(),
  updated_at   timestamptz  NOT NULL DEFAULT now()
);

-- Monthly appraisals: four scores, their average and its grade.
CREATE TABLE performances (
  id                 bigserial     PRIMARY KEY,
  employee_id        bigint        NOT NULL REFERENCES employees (id),
  evaluator_id       bigint        REFERENCES users (id),
  period_month       smallint      NOT NULL,
  period_year        smallint      NOT NULL,
  kpi_score          numeric(5,2),
  attitude_score     numeric(5,2),
  teamwork_score     numeric(5,2),
  achievement_score  numeric(5,2),
  total_score        numeric(5,2),
  grade              text          CHECK (grade IN ('A', 'B', 'C', 'D')),
  achievements       text,
  improvements       text,
  notes              text,
  created_at         timestamptz   NOT NULL DEFAULT now(),
  updated_at         timestamptz   NOT NULL DEFAULT now(),
  CONSTRAINT check_performances_employee_period UNIQUE (employee_id, period_month, period_year)
);

-- Monthly payslips, one per employee and month.
CREATE TABLE payrolls (
  id                    bigserial      PRIMARY KEY,
  payroll_number        varchar(50)    NOT NULL CONSTRAINT payrolls_payroll_number_key UNIQUE,
  employee_id           bigint         NOT NULL REFERENCES employees (id),
  period_month          smallint       NOT NULL,
  period_year           smallint       NOT NULL,
  basic_salary          numeric(15,2)  NOT NULL DEFAULT 0,
  allowances            numeric(15,2)  NOT NULL DEFAULT 0,
  overtime_pay          numeric(15,2)  NOT NULL DEFAULT 0,
  bonus                 numeric(15,2)  NOT NULL DEFAULT 0,
  deductions            numeric(15,2)  NOT NULL DEFAULT 0,
  bpjs_ketenagakerjaan  numeric(15,2)  NOT NULL DEFAULT 0,
  bpjs_kesehatan        numeric(15,2)  NOT NULL DEFAULT 0,
  pph21                 numeric(15,2)  NOT NULL DEFAULT 0,
  net_salary            numeric(15,2)  NOT NULL DEFAULT 0,
  payment_date          date,
  status                text           NOT NULL DEFAULT 'draft'
                          CHECK (status IN ('draft', 'approved', 'paid')),
  notes                 text,
  created_at            timestamptz    NOT NULL DEFAULT now(),
  updated_at            timestamptz    NOT NULL DEFAULT now(),
  CONSTRAINT check_payrolls_employee_period UNIQUE (employee_id, period_month, period_year)
);
