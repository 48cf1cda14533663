#pragma once

// UDF volumes (ECMA-167, OSTA UDF 1.02 to 2.60): to be written.

namespace orv::isodoc::udf {}
