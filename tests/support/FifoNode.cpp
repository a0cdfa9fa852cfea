/*
 * Makes a FIFO at the path and writes evdev records into it from the test's side, closing the
 * writing end on hangUp or destruction.
 */
#include "support/FifoNode.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

FifoNode::FifoNode(std::filesystem::path path) : m_path(std::move(path))
{
    EXPECT_EQ(::mkfifo(m_path.c_str(), 0600), 0) << m_path << ": " << std::strerror(errno);
}

FifoNode::~FifoNode()
{
    hangUp();
}

void FifoNode::connect()
{
    // With O_NONBLOCK, a write-only open fails with ENXIO instead of waiting when no reader has
    // the FIFO open, so this must come after the reader's open.
    m_writer = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(m_writer, 0) << m_path << ": " << std::strerror(errno);
}

void FifoNode::writeBytes(const void* bytes, size_t count)
{
    EXPECT_EQ(::write(m_writer, bytes, count), static_cast<ssize_t>(count)) << m_path;
}

void FifoNode::write(const std::vector<input_event>& records)
{
    writeBytes(records.data(), records.size() * sizeof(input_event));
}

void FifoNode::hangUp()
{
    if (m_writer >= 0)
        ::close(m_writer);
    m_writer = -1;
}
