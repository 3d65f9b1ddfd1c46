/*
 * Orders registered scalars and tables by strcmp of their names; two objects of the same name
 * compare as equal, and the multisets then keep both.
 */
#include "lum/snmp/mib/sets.h"

#include "lum/snmp/mib/scalar.h"
#include "lum/snmp/mib/table.h"

namespace lum::snmp::mib {

bool scalar_lt_name::operator()(scalar_base const* a, scalar_base const* b) const {
    return std::strcmp(a->get_name(), b->get_name()) < 0;
}

bool table_lt_name::operator()(table_base const* a, table_base const* b) const {
    return std::strcmp(a->get_name(), b->get_name()) < 0;
}

object_set<scalar_base, scalar_lt_name> scalars;
object_set<table_base, table_lt_name> tables;

}  // namespace lum::snmp::mib
