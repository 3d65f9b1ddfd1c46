// libmodbus peers of the Modbus gateway's tests and benchmark: an RTU
// slave on a serial line, served from a thread of its own, and a master.
#pragma once

#include <modbus.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace serialtest {

// A libmodbus RTU slave (unit 1) on `path`: holding registers 100 + i,
// input registers 200 + i, coils and discrete inputs alternating, 100 of
// each; others are an illegal data address.
class rtu_slave {
public:
    static constexpr int unit = 1;
    static constexpr int points = 100;

    explicit rtu_slave(std::string const& path, int baud = 9600) {
        ctx_ = modbus_new_rtu(path.c_str(), baud, 'N', 8, 1);
        map_ = modbus_mapping_new(points, points, points, points);
        if (!ctx_ || !map_)
            throw std::runtime_error("libmodbus slave");
        for (int i = 0; i < points; ++i) {
            map_->tab_registers[i] = static_cast<std::uint16_t>(100 + i);
            map_->tab_input_registers[i] = static_cast<std::uint16_t>(200 + i);
            map_->tab_bits[i] = map_->tab_input_bits[i] = static_cast<std::uint8_t>(i % 2);
        }
        modbus_set_slave(ctx_, unit);
        if (modbus_connect(ctx_) != 0)
            throw std::runtime_error("libmodbus slave: no line " + path);
        modbus_set_indication_timeout(ctx_, 0, 100000);
        thread_ = std::thread([this] { serve(); });
    }
    ~rtu_slave() {
        stop_ = true;
        thread_.join();
        modbus_close(ctx_);
        modbus_free(ctx_);
        modbus_mapping_free(map_);
    }
    rtu_slave(rtu_slave const&) = delete;
    rtu_slave& operator=(rtu_slave const&) = delete;

    int requests() const { return requests_.load(); }
    std::uint16_t holding(int i) const { return map_->tab_registers[i]; }
    bool coil(int i) const { return map_->tab_bits[i] != 0; }

private:
    void serve() {
        std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!stop_) {
            int const n = modbus_receive(ctx_, query);
            if (n > 0) {
                ++requests_;
                modbus_reply(ctx_, query, n, map_);
            }
        }
    }

    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* map_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace serialtest
