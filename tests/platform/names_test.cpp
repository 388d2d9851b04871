/*
 * Checks the conversions between dotted text, host names and IPv4 addresses held as 32-bit values
 * in network byte order. Expected values are built from four bytes laid out in memory, so the same
 * expectations hold on little-endian and big-endian machines. Failure has a single value,
 * plat::no_address, which the rejection and lookup cases compare against.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::uint32_t address_of(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  const unsigned char bytes[4] = {a, b, c, d};
  std::uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

TEST(ParseDotted, AcceptsFourDecimalPartsInNetworkOrder) {
  EXPECT_EQ(plat::parse_dotted("127.0.0.1"), address_of(127, 0, 0, 1));
  EXPECT_EQ(plat::parse_dotted("10.200.3.45"), address_of(10, 200, 3, 45));
  EXPECT_EQ(plat::parse_dotted("0.0.0.0"), 0u);
  EXPECT_EQ(plat::parse_dotted("192.168.255.254"), address_of(192, 168, 255, 254));
}

TEST(ParseDotted, RejectsAnythingElse) {
  for (const char* text :
       {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.256", "1.2.3.4x", " 1.2.3.4", "1.2.3.4 ",
        "1..3.4", "1.2.3.", ".1.2.3", "0x1.2.3.4", "01.2.3.4", "-1.2.3.4", "+1.2.3.4", "1234.1.1.1",
        "localhost", "a.b.c.d"})
    EXPECT_EQ(plat::parse_dotted(text), plat::no_address) << '"' << text << '"';
}

TEST(Dotted, FormatsNetworkOrderAddresses) {
  EXPECT_EQ(plat::dotted(address_of(127, 0, 0, 1)), "127.0.0.1");
  EXPECT_EQ(plat::dotted(address_of(255, 255, 255, 255)), "255.255.255.255");
  EXPECT_EQ(plat::dotted(0), "0.0.0.0");
  EXPECT_EQ(plat::dotted(plat::parse_dotted("10.20.30.40")), "10.20.30.40");
}

TEST(ResolveHost, DottedAddressesAndLocalNames) {
  EXPECT_EQ(plat::resolve_host("127.0.0.1"), address_of(127, 0, 0, 1));
  EXPECT_EQ(plat::resolve_host("localhost"), address_of(127, 0, 0, 1));
}

TEST(ResolveHost, UnresolvableNamesGiveNoAddress) {
  EXPECT_EQ(plat::resolve_host(""), plat::no_address);
  // A label longer than 63 characters cannot be put into a query, so the
  // lookup fails without any network traffic.
  EXPECT_EQ(plat::resolve_host(std::string(64, 'x') + ".invalid"), plat::no_address);
}

}  // namespace
