// Filled in by the report implementation.
