#pragma once
// A real PostgreSQL server for one test program: initdb into a temporary
// folder, listening on a free loopback port and a private socket folder,
// password (SCRAM) authentication, stopped and removed at the end. As
// root the server runs as the system's `postgres` user (PostgreSQL refuses
// root). Needs Debian's postgresql package (/usr/lib/postgresql/<v>/bin).
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace test_support {

class PostgresServer {
public:
    static constexpr const char* kAdmin = "tarnwick_admin";
    static constexpr const char* kAdminPassword = "admin-pw-Zx81";

    PostgresServer()
    {
        bin_ = findBin();
        char pattern[] = "/tmp/tarnwick-pg-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        if (geteuid() == 0) {
            const passwd* pg = getpwnam("postgres");
            if (!pg)
                throw std::runtime_error("no postgres user");
            if (chown(dir_.c_str(), pg->pw_uid, pg->pw_gid) != 0)
                throw std::runtime_error("chown failed");
            as_ = "runuser -u postgres -- ";
        }
        std::ofstream(dir_ + "/pw") << kAdminPassword << "\n";
        if (!as_.empty())
            run("chown postgres " + dir_ + "/pw");
        run(as_ + bin_ + "/initdb -D " + dir_ + "/data -U " + kAdmin + " --auth=scram-sha-256 --pwfile=" + dir_ +
            "/pw -E UTF8 --locale=C >" + dir_ + "/initdb.log 2>&1");
        port_ = freePort();
        start();
    }
    ~PostgresServer()
    {
        std::system((as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate stop >/dev/null 2>&1").c_str());
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void start()
    {
        run(as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -w -l " + dir_ + "/server.log -o \"-k " + dir_ + " -p " +
            std::to_string(port_) + " -c listen_addresses=127.0.0.1 -c fsync=off\" start >/dev/null");
    }
    // Kills the server at once, as a crash or a pulled cable would.
    void kill() { run(as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate stop >/dev/null"); }

    // Runs SQL as the administrator in `database`.
    void sql(const std::string& statement, const std::string& database = "postgres")
    {
        std::ofstream(dir_ + "/stmt.sql") << statement << "\n";
        run("PGPASSWORD=" + std::string(kAdminPassword) + " " + bin_ + "/psql -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " +
            std::to_string(port_) + " -U " + kAdmin + " -d " + database + " -f " + dir_ + "/stmt.sql >" + dir_ +
            "/psql.log 2>&1");
    }
    // One number from a query.
    long long count(const std::string& query, const std::string& database)
    {
        std::ofstream(dir_ + "/stmt.sql") << query << "\n";
        const std::string out = dir_ + "/count.out";
        run("PGPASSWORD=" + std::string(kAdminPassword) + " " + bin_ +
            "/psql -qtA -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + std::to_string(port_) + " -U " + kAdmin + " -d " +
            database + " -f " + dir_ + "/stmt.sql >" + out);
        std::ifstream in(out);
        long long n = -1;
        in >> n;
        return n;
    }
    // A database and a role that may only use it (the desk's rights),
    // after the schema exists: the admin creates the schema first.
    std::string url(const std::string& user, const std::string& password, const std::string& database) const
    {
        return "postgresql://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
    }
    int port() const { return port_; }

private:
    static std::string findBin()
    {
        for (const char* v : {"17", "16", "15", "14", "13"}) {
            const std::string bin = std::string("/usr/lib/postgresql/") + v + "/bin";
            if (std::filesystem::exists(bin + "/initdb"))
                return bin;
        }
        throw std::runtime_error("PostgreSQL is not installed (scripts/install-deps.sh installs it)");
    }
    static int freePort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        ::close(s);
        return ntohs(a.sin_port);
    }
    void run(const std::string& command)
    {
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }

    std::string bin_, dir_, as_;
    int port_ = 0;
};

}  // namespace test_support
