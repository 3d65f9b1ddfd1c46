// The object groups the outstation reads and writes.
#pragma once

namespace lum::dnp3::object::groups {

constexpr int binary_input = 1;
constexpr int binary_input_event = 2;
constexpr int binary_output = 10;
constexpr int binary_output_event = 11;
constexpr int control_relay_output_block = 12;
constexpr int counter = 20;
constexpr int frozen_counter = 21;
constexpr int counter_event = 22;
constexpr int frozen_counter_event = 23;
constexpr int analog_input = 30;
constexpr int frozen_analog_input = 31;
constexpr int analog_input_event = 32;
constexpr int analog_output_status = 40;
constexpr int analog_output_block = 41;
constexpr int analog_output_event = 42;
constexpr int time_and_date = 50;
constexpr int time_of_occurrence = 51;  // CTO
constexpr int class_data = 60;
constexpr int internal_indications = 80;

// Group 60's variations: 1 is class 0 (static data), 2 to 4 classes 1 to 3.
constexpr int class_0_variation = 1;
constexpr int first_event_class_variation = 2;
constexpr int last_event_class_variation = 4;

// The packed variation of the binary groups: eight points to a byte.
constexpr int packed_variation = 1;

}  // namespace lum::dnp3::object::groups
