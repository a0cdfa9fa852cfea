#pragma once

#include <linux/input.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// An evdev node stood in for by a FIFO: the keyboard reads its end, the test writes records in.
class FifoNode {
public:
    explicit FifoNode(std::filesystem::path path);
    FifoNode(const FifoNode&) = delete;
    FifoNode& operator=(const FifoNode&) = delete;
    ~FifoNode();

    std::string path() const { return m_path.string(); }

    // Only once the keyboard has opened its end can a writer join without blocking.
    void connect();
    void writeBytes(const void* bytes, size_t count);
    void write(const std::vector<input_event>& records);
    // The writer goes: a reader sees the end of the file once the FIFO is empty.
    void hangUp();

private:
    std::filesystem::path m_path;
    int m_writer = -1;
};
