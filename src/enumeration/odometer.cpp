#include "enumeration/odometer.h"

#include "output/console_sink.h"
#include "output/range_file.h"

namespace ipv4enum {

void enumerate_addresses(console_sink& console) {
  octet_counters octets;
  do {
    // A console that cannot take a line ends the run: nothing else is
    // written to.
    if (console.failed()) {
      return;
    }
    console.write_int(octets.a).write_text(".");
    console.write_int(octets.b).write_text(".");
    console.write_int(octets.c).write_text(".");
    console.write_int(octets.d).write_text("\n");
    console.flush();
  } while (advance_octets(octets));
}

void enumerate_addresses(console_sink& console, range_file& file) {
  octet_counters octets;
  do {
    // The run goes on while either sink can still take a line, so that a
    // lost console still leaves a complete file.
    if (console.failed() && file.failed()) {
      return;
    }
    console.write_int(octets.a).write_text(".");
    file.write_int(octets.a).write_text(".");
    console.write_int(octets.b).write_text(".");
    file.write_int(octets.b).write_text(".");
    console.write_int(octets.c).write_text(".");
    file.write_int(octets.c).write_text(".");
    console.write_int(octets.d).write_text("\n");
    file.write_int(octets.d).write_text("\n");
    console.flush();
  } while (advance_octets(octets));
}

}  // namespace ipv4enum
