// The address of a records database in a station file: what is read from each form, and the one
// message for each way of getting it wrong. Nothing is contacted.

#include "tools/station/database_url.h"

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
         }) {
        const auto parsed = parse_database_url(c.url);
        ASSERT_TRUE(std::holds_alternative<DatabaseAddress>(parsed))
            << c.url << ": " << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<DatabaseAddress>(parsed), c.address) << c.url;
        EXPECT_TRUE(names_database(c.url));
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
             {"postgresql://line@localhost/x?sslmode=require",
              "no options after the database name: " + form},
             {"postgresql://line@localhost/x#a", "no options after the database name: " + form},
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
