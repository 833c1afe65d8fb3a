// Declares a record's field table; the table itself lives in the record's
// .cpp file.
#pragma once

#include "records/json_fields.hpp"

#define QV_RECORD_TRAITS(R)                   \
    template <>                               \
    struct qv::json::RecordTraits<R> {        \
        static const RecordTable<R>& table(); \
    }

// Defines the table of R: QV_RECORD_TABLE(R, "Name", rows...).
#define QV_RECORD_TABLE(R, NAME, ...)                                           \
    const qv::json::RecordTable<R>& qv::json::RecordTraits<R>::table() {        \
        static const qv::json::RecordTable<R> t{NAME, {__VA_ARGS__}};           \
        return t;                                                               \
    }

// As QV_RECORD_TABLE, for a record that keeps unknown keys in EXTRAS.
#define QV_RECORD_TABLE_EXTRAS(R, NAME, EXTRAS, ...)                            \
    const qv::json::RecordTable<R>& qv::json::RecordTraits<R>::table() {        \
        static const qv::json::RecordTable<R> t{NAME, {__VA_ARGS__}, EXTRAS};   \
        return t;                                                               \
    }
