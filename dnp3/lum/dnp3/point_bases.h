// The five bases of the outstation's points, one per point type.  Each
// knows its groups and default variations and writes its objects; the
// application supplies get() (bound_points.h binds it to a variable).
//
//   type            static  event  frozen static / event  defaults
//   binary input       1      2    -                      g1v2  g2v2
//   analog input      30     32    -                      g30v1 g32v3
//   binary output     10     11    -                      g10v2 g11v2
//   analog output     40     42    -                      g40v1 g42v3
//   counter           20     22    21 / 23 when freezable g20v1 g22v5
#pragma once

#include "lum/dnp3/point.h"

namespace lum::dnp3 {

class binary_input_point_base : public dnp_point {
public:
    explicit binary_input_point_base(outstation& owner);

    int get_default_group(group_classes kind) const override;
    int get_default_var(int group) const override;
    void setup_event(event& e) override;
    using dnp_point::encode;
    int encode(Bytes& out, int group, int variation, int bit) override;
    int encode(Bytes& out, int group, int variation, event& e) override;
};

class analog_input_point_base : public dnp_point {
public:
    explicit analog_input_point_base(outstation& owner);

    int get_default_group(group_classes kind) const override;
    int get_default_var(int group) const override;
    void freeze(bool clear) override;
    using dnp_point::encode;
    int encode(Bytes& out, int group, int variation, int bit) override;
    int encode(Bytes& out, int group, int variation, event& e) override;

    int get_frozen_value() const { return frozen_value_; }

protected:
    int frozen_value_ = 0;
};

class binary_output_point_base : public dnp_point {
public:
    explicit binary_output_point_base(outstation& owner);

    int get_default_group(group_classes kind) const override;
    int get_default_var(int group) const override;
    void setup_event(event& e) override;
    using dnp_point::encode;
    int encode(Bytes& out, int group, int variation, int bit) override;
    int encode(Bytes& out, int group, int variation, event& e) override;
};

class analog_output_point_base : public dnp_point {
public:
    explicit analog_output_point_base(outstation& owner);

    int get_default_group(group_classes kind) const override;
    int get_default_var(int group) const override;
    using dnp_point::encode;
    int encode(Bytes& out, int group, int variation, int bit) override;
    int encode(Bytes& out, int group, int variation, event& e) override;
};

class counter_point_base : public dnp_point {
public:
    counter_point_base(outstation& owner, bool freezable);

    int get_default_group(group_classes kind) const override;
    int get_default_var(int group) const override;
    void freeze(bool clear) override;
    using dnp_point::encode;
    int encode(Bytes& out, int group, int variation, int bit) override;
    int encode(Bytes& out, int group, int variation, event& e) override;
    // Called by a freeze that clears; the counter's owner resets its count.
    virtual void clear() {}

    bool is_freezable() const { return freezable_; }
    int get_frozen_value() const { return frozen_value_; }

protected:
    int frozen_value_ = 0;
    bool const freezable_;
};

}  // namespace lum::dnp3
