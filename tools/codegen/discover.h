// Discovery for images without symbols (a PS-X EXE alone, a BIOS ROM): which words are code and
// where functions begin and end, found by following control flow from the seeds.
#ifndef PSX_CODEGEN_DISCOVER_H
#define PSX_CODEGEN_DISCOVER_H

#include "image.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace codegen {

struct DiscoveryReport {
    size_t functions = 0;
    size_t jump_tables = 0;    // recovered tables behind a jr
    size_t table_targets = 0;  // their distinct targets
    size_t pointers = 0;       // code addresses taken from lui/addiu pairs and kept
    size_t pointers_refused = 0;
    size_t undecodable = 0;    // reached words that are no instruction
    size_t words_left = 0;     // words inside function ranges not taken as code
    std::string text() const;  // the lines the generator prints
};

// Seeds are function entries known from the image's kind (its entry point, the ROM's reset and
// boot exception vectors, the end of every patch range). Fills img.functions (with sizes) and
// puts every word taken as code, reached undecodable words included, into code. Functions are
// followed from calls (jal, and lui/addiu pairs used by a jalr or jr), jump targets and the
// targets of recovered jump tables; a code address merely formed by a lui/addiu pair becomes a
// function only when it lies below the end of the surely known code of its segment and its flow
// decodes cleanly. Flow never enters a patch range. With cases_inside, a table's targets that lie
// after its function's entry and before the next entry are walked as that function's code and
// added to img.taken (labels its register jump may come back to) instead of becoming functions.
void discover(Image &img, const std::vector<uint32_t> &seeds, std::set<uint32_t> &code, DiscoveryReport &rep,
              bool cases_inside = false);

} // namespace codegen

#endif
