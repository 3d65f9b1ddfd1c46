/*
 * Walks a fixed table of product codes and variants and returns a newly created unit from the
 * first row that fits. When no row fits or the platform is another one, it prints a line and
 * returns a fallback unit with the flag cleared, so the caller gets an object on each path.
 */
#include "qv/zel/board_support_factory.h"

#include <iostream>

#include "qvhw/modems/orlen.h"
#include "qvhw/modems/sarn.h"
#include "qvhw/modems/tavic.h"
#include "qvhw/modems/unknown_ks8695.h"
#include "qvhw/modems/wendra.h"

namespace qv::zel {

namespace {

constexpr std::uint32_t ks8695_platform = 2;
constexpr std::uint32_t any_variant = 0xFFFFFFFFu;

// Wraps each constructor in a plain function, since a table row can hold a function pointer but
// not a constructor.
template <class Unit>
qvhw::Modems::ZEL* make() {
    return new Unit;
}

struct board_row {
    std::uint32_t product_code;
    std::uint32_t variant;
    qvhw::Modems::ZEL* (*create)();
    char const* refusal;   // null: recognised
};

// First matching row.  Variant 2 is the digital-I/O unit without the
// serial board: the Lomar board of variant 0, with the digital I/O that
// the service adds on variants 2 and 3.
constexpr board_row boards[] = {
    {2000, 0, make<qvhw::Modems::Tavic::Rev1>, nullptr},
    {2000, 2, make<qvhw::Modems::Tavic::Rev1>, nullptr},
    {2000, 3, make<qvhw::Modems::Wendra::Rev1>, nullptr},
    {2001, any_variant, make<qvhw::Modems::UnknownKS8695::Rev>, "Unreleased board revision"},
    {2002, 0, make<qvhw::Modems::Tavic::Rev3>, nullptr},
    {2002, 2, make<qvhw::Modems::Tavic::Rev3>, nullptr},
    {2002, 3, make<qvhw::Modems::Wendra::Rev2>, nullptr},
    {2003, 0, make<qvhw::Modems::Tavic::Rev3>, nullptr},
    {2003, 2, make<qvhw::Modems::Tavic::Rev3>, nullptr},
    {2003, 3, make<qvhw::Modems::Wendra::Rev2>, nullptr},
    {2300, any_variant, make<qvhw::Modems::Orlen::Rev1::ZELOrlen>, nullptr},
    {5001, any_variant, make<qvhw::Modems::Sarn::Rev2>, nullptr},
    {5002, any_variant, make<qvhw::Modems::Sarn::Rev3>, nullptr},
};

}  // namespace

qvhw::Modems::ZEL* BoardSupportFactory::ConstructBoardSupport(FactoryConfig::Parser const& factory,
                                                              bool& recognised) {
    recognised = true;
    if (factory.platform == ks8695_platform) {
        // Product 2002 with variant 3 passes over the rows for variants 0 and 2 and creates
        // Wendra::Rev2; with variant 1 it matches nothing and leaves the loop for the fallback.
        for (auto const& row : boards) {
            if (row.product_code != factory.product_code ||
                (row.variant != any_variant && row.variant != factory.variant))
                continue;
            // A refusal only prints its text and clears the flag; the row's unit is still created
            // and returned.
            if (row.refusal) {
                std::cout << row.refusal << std::endl;
                recognised = false;
            }
            return row.create();
        }
    }
    std::cout << "Unknown board revision" << std::endl;
    recognised = false;
    return new qvhw::Modems::UnknownKS8695::Rev;
}

}  // namespace qv::zel
