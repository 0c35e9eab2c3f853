// The stand-in server's program, run as a child in a folder of its own (its
// output in a log there) with the test credential 10:0:"test"; stopped, and
// the folder removed, at the end.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "fixture.hpp"

namespace quorvane::testing {

using namespace std::chrono_literals;

// The program, started in a folder of its own with its output in a log
// there, and stopped (and the folder removed) at the end.
class ProgramRun {
public:
    // With limits on its descriptors and address space (0: none).
    explicit ProgramRun(rlim_t descriptors = 0, rlim_t address_space = 0)
    {
        std::filesystem::create_directories(folder);
        child = ::fork();
        if (child == 0) {
            if (descriptors != 0) {
                const rlimit limit{descriptors, descriptors};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            if (address_space != 0) {
                const rlimit limit{address_space, address_space};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            ::execl(QV_CLASSIFICATION_SERVER_PATH, "qv-classification-server", "--address", "127.0.0.1", "--port", "0",
                    "--log", log.c_str(), "--credential", "10:0:test", static_cast<char *>(nullptr));
            ::_exit(127);
        }
    }
    ~ProgramRun()
    {
        if (child > 0) {
            ::kill(child, SIGTERM);
            ::waitpid(child, nullptr, 0);
        }
        std::filesystem::remove_all(folder);
    }
    // The port it listens on, once it says so; 0 when it does not.
    unsigned short port()
    {
        std::string found;
        wait_until(
            [&] {
                std::ifstream in(log);
                std::string line;
                while (std::getline(in, line))
                    if (line.rfind("listening on", 0) == 0)
                        found = line.substr(line.find(" port ") + 6, line.find(" (") - line.find(" port ") - 6);
                return !found.empty();
            },
            20s);
        return found.empty() ? 0 : static_cast<unsigned short>(std::stoi(found));
    }
    std::size_t log_lines()
    {
        std::ifstream in(log);
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }
    // Its peak resident memory in bytes, from the kernel's count.
    std::size_t peak_resident()
    {
        std::ifstream in("/proc/" + std::to_string(child) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stoul(line.substr(6)) * 1024;
        return 0;
    }
    bool running() { return ::waitpid(child, nullptr, WNOHANG) == 0; }
    // Seconds of processor time it has used.
    double cpu_seconds()
    {
        std::ifstream in("/proc/" + std::to_string(child) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        unsigned long user = 0, system = 0;
        for (int k = 3; k <= 15 && fields >> field; ++k) {
            if (k == 14)
                user = std::stoul(field);
            if (k == 15)
                system = std::stoul(field);
        }
        return double(user + system) / double(::sysconf(_SC_CLK_TCK));
    }
    // Whether it answers a probe by UDP.
    bool answers_a_probe(boost::asio::io_context &io)
    {
        boost::asio::ip::udp::socket socket(io, boost::asio::ip::udp::v4());
        const std::string probe = std::string("VKP\x03\x00\x00", 6) + std::string(10, '\x01');
        socket.send_to(boost::asio::buffer(probe),
                       boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port()));
        pollfd watch{socket.native_handle(), POLLIN, 0};
        return ::poll(&watch, 1, 10000) == 1;
    }

    const std::filesystem::path folder = std::filesystem::temp_directory_path()
        / ("qv-server-run-" + std::to_string(getpid()) + "-"
           + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    const std::string log = (folder / "server.log").string();
    pid_t child = -1;
};

}  // namespace quorvane::testing
