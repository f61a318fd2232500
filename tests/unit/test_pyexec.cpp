// Running a program file: what the result record says when the file cannot be
// read or does not parse. Printing goes to the console, so only the record is
// checked here.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "heap_fixture.h"
#include "py/objexcept.h"
#include "shared/runtime/pyexec.h"

namespace {

class PyexecTest : public HeapTest {
protected:
    std::string write_file(const char *name, const char *text) {
        // The process id keeps test programs running side by side apart.
        std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
        FILE *f = fopen(path.c_str(), "wb");
        fputs(text, f);
        fclose(f);
        return path;
    }
};

TEST_F(PyexecTest, MissingFileEndsWithOSErrorAndNoLine) {
    pyexec_result_t result = {};
    int r = pyexec_file("/nonexistent/dir/prog.py", &result);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(result.return_code, 1);
    EXPECT_EQ(vd_obj_get_type(result.exception), &vd_type_OSError);
    EXPECT_EQ(result.exception_line, -1);
}

TEST_F(PyexecTest, SyntaxErrorRecordsLineAndTruncatedFileName) {
    // A name longer than the record's 32 bytes is cut, and stays terminated.
    std::string path = write_file("a_rather_long_program_file_name_for_the_record.py", "x = 1\ny = (\n");
    pyexec_result_t result = {};
    memset(result.exception_filename, 'z', sizeof(result.exception_filename));
    int r = pyexec_file(path.c_str(), &result);
    EXPECT_EQ(r, 1);
    ASSERT_TRUE(vd_obj_exception_match(result.exception, &vd_type_SyntaxError));
    EXPECT_GE(result.exception_line, 2);
    EXPECT_EQ(std::string(result.exception_filename), path.substr(0, 32));
}

TEST_F(PyexecTest, NullRecordIsAllowed) {
    EXPECT_EQ(pyexec_file("/nonexistent/prog.py", nullptr), 1);
}

}  // namespace
