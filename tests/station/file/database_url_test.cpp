// The address of a records database in a station file: what is read from each form, and the one
// message for each way of getting it wrong. Nothing is contacted.

#include "station/file/database_url.h"

#include <gtest/gtest.h>

TEST(DatabaseUrl, ReadsEachFormOfTheAddress)
{
    struct Case {
        std::string url;
        DatabaseAddress address;
    };
    for (const Case& c : std::vector<Case>{
             {"postgresql://line@127.0.0.1:5433/flashes", {"line", "127.0.0.1", 5433, "flashes"}},
             {"postgresql://line@localhost/flashes", {"line", "localhost", 5432, "flashes"}},
             {"postgresql://line@%2Fvar%2Frun%2Fpostgresql:5432/flashes",
              {"line", "/var/run/postgresql", 5432, "flashes"}},
             {"postgresql://qa%40site@[::1]:6000/line%20a", {"qa@site", "::1", 6000, "line a"}},
             {"postgresql://line@[::1]/x", {"line", "::1", 5432, "x"}},
             {"postgresql://line@db.factory.lan/"
              "flashes?sslmode=verify-full&sslrootcert=%2Fetc%2Fkestrin%2Fca.pem",
              {"line",
               "db.factory.lan",
               5432,
               "flashes",
               {{"sslmode", "verify-full"}, {"sslrootcert", "/etc/kestrin/ca.pem"}}}},
             {"postgresql://line@127.0.0.1:5433/"
              "x?sslmode=disable&connect_timeout=3&application_name=bench%20a",
              {"line",
               "127.0.0.1",
               5433,
               "x",
               {{"sslmode", "disable"},
                {"connect_timeout", "3"},
                {"application_name", "bench a"}}}},
             {"postgresql://line@h/x?sslcert=client.pem&sslkey=client.key&sslcrl=crl.pem",
              {"line",
               "h",
               5432,
               "x",
               {{"sslcert", "client.pem"}, {"sslkey", "client.key"}, {"sslcrl", "crl.pem"}}}},
         }) {
        const auto parsed = parse_database_url(c.url);
        ASSERT_TRUE(std::holds_alternative<DatabaseAddress>(parsed))
            << c.url << ": " << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<DatabaseAddress>(parsed), c.address) << c.url;
        EXPECT_TRUE(names_database(c.url));
        EXPECT_EQ(parse_database_url(database_url_text(c.address)), parsed) << c.url;
    }
    EXPECT_FALSE(names_database("records.sqlite"));
    EXPECT_FALSE(names_database("/srv/line:a/records.sqlite"));
}

TEST(DatabaseUrl, EachFaultHasItsMessage)
{
    const std::string form = "write it as postgresql://USER@HOST:PORT/DBNAME";
    const std::string port = "the port must be a whole number from 1 to 65535";
    const std::string escape = "each '%' must begin an escape such as %2F, and %00 is none";
    struct Case {
        std::string url, message;
    };
    for (const Case& c : std::vector<Case>{
             {"postgres://line@localhost/x",
              "only PostgreSQL databases can hold the records: " + form},
             {"mysql://line@localhost/x",
              "only PostgreSQL databases can hold the records: " + form},
             {"postgresql://line:secret@localhost/x",
              "a password never goes in the station file: set KESTRIN_RECORDS_PASSWORD or use "
              "~/.pgpass"},
             {"postgresql://localhost:5432/x", "no user: " + form},
             {"postgresql://@localhost:5432/x", "no user: " + form},
             {"postgresql://line@:5432/x", "no host: " + form},
             {"postgresql://line@localhost:99999/x", port},
             {"postgresql://line@localhost:0/x", port},
             {"postgresql://line@localhost:/x", port},
             {"postgresql://line@localhost:54x/x", port},
             {"postgresql://line@localhost:5432", "no database name: " + form},
             {"postgresql://line@localhost:5432/", "no database name: " + form},
             {"postgresql://line@localhost/a/b", "no database name: " + form},
             {"postgresql://line@localhost/x#a", "a '#' is no part of an address: " + form},
             {"postgresql://line@localhost/x?password=secret",
              "unknown parameter 'password' (the parameters are sslmode, sslrootcert, sslcert, "
              "sslkey, sslcrl, "
              "connect_timeout, application_name)"},
             {"postgresql://line@localhost/x?sslmode=disable&sslmode=require",
              "the parameter 'sslmode' is given twice"},
             {"postgresql://line@localhost/x?sslrootcert=",
              "the parameter 'sslrootcert' has no value"},
             {"postgresql://line@localhost/x?sslrootcert",
              "the parameter 'sslrootcert' has no value"},
             {"postgresql://line@localhost/x?application_name=a%0Ab",
              "the parameter 'application_name' holds a control character"},
             {"postgresql://line@localhost/x?sslkey=a%3Bb",
              "the parameter 'sslkey' holds a ';', which no connection can carry"},
             {"postgresql://line@localhost/x?sslmode=strict",
              "sslmode must be disable, allow, prefer, require, verify-ca or verify-full, not "
              "'strict'"},
             {"postgresql://line@localhost/x?connect_timeout=0",
              "connect_timeout must be a whole number of seconds from 1 to 3600"},
             {"postgresql://line@localhost/x?sslmode=%zz", escape},
             {std::string("postgresql://line@local\0host/x", 30),
              "a control character is no part of an address: " + form},
             {"postgresql://line@localhost/x\ty",
              "a control character is no part of an address: " + form},
             {"postgresql://line@localhost/%zz", escape},
             {"postgresql://line@localhost/a%0", escape},
             {"postgresql://line%00@localhost/x", escape},
             {"postgresql://line@[::1/x", "the IPv6 address has no closing ']'"},
             {"postgresql://line@[::1]x/y", form},
         }) {
        const auto parsed = parse_database_url(c.url);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.url;
        EXPECT_EQ(std::get<std::string>(parsed), c.message) << c.url;
    }
}

// Away from this machine the server must prove who it is, unless the address says otherwise; on
// it, libpq's own default holds. File parameters are taken in the station folder.
TEST(DatabaseUrl, TheDefaultOfTlsAndTheFilesOfTheParameters)
{
    struct Case {
        std::string url, sslmode;
    };
    for (const Case& c : std::vector<Case>{
             {"postgresql://line@db.factory.lan/x", "verify-full"},
             {"postgresql://line@10.0.0.7/x", "verify-full"},
             {"postgresql://line@[fe80::1]/x", "verify-full"},
             {"postgresql://line@128.0.0.1/x", "verify-full"},
             {"postgresql://line@db.factory.lan/x?sslmode=disable", "disable"},
             {"postgresql://line@127.0.0.1/x", ""},
             {"postgresql://line@127.200.3.4/x", ""},
             {"postgresql://line@[::1]/x", ""},
             {"postgresql://line@[0:0:0:0:0:0:0:1]/x", ""},
             {"postgresql://line@[::ffff:10.0.0.1]/x", "verify-full"},
             {"postgresql://line@localhost/x", ""},
             {"postgresql://line@%2Fvar%2Frun%2Fpostgresql/x", ""},
             {"postgresql://line@127.0.0.1/x?sslmode=require", "require"},
         }) {
        const auto address = std::get<DatabaseAddress>(parse_database_url(c.url));
        EXPECT_EQ(sslmode_of(address), c.sslmode) << c.url;
    }
    const auto address = std::get<DatabaseAddress>(parse_database_url(
        "postgresql://l@h/x?sslrootcert=ca.pem&sslkey=%2Fetc%2Fk.key&sslmode=verify-ca"));
    const DatabaseAddress in_folder = with_files_in(address, "/srv/bench");
    EXPECT_EQ(in_folder.parameter("sslrootcert"), "/srv/bench/ca.pem");
    EXPECT_EQ(in_folder.parameter("sslkey"), "/etc/k.key");
    EXPECT_EQ(in_folder.parameter("sslmode"), "verify-ca");
}
