// The unit that builds the shared precompiled headers (cmake/Erp.cmake).
