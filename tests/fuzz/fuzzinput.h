// Reading a fuzzer's input as a stream of small decisions.
#ifndef FUZZINPUT_H
#define FUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {}

    bool empty() const { return m_at >= m_size; }
    size_t left() const { return m_size - m_at; }
    // The next byte, or fallback once the input is used up.
    uint8_t byte(uint8_t fallback = 0) { return empty() ? fallback : m_data[m_at++]; }
    // Up to n bytes.
    std::string bytes(size_t n)
    {
        n = n < left() ? n : left();
        std::string s(reinterpret_cast<const char *>(m_data + m_at), n);
        m_at += n;
        return s;
    }
    std::string rest() { return bytes(left()); }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A broken promise of the code under test: reported like a crash, with the reproducer.
#define FUZZ_CHECK(condition, ...)                                                                                     \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "fuzz check failed: %s: ", #condition);                                               \
            std::fprintf(stderr, __VA_ARGS__);                                                                         \
            std::fprintf(stderr, "\n");                                                                                \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

#endif
