// EXPECT_THROW_MESSAGE(statement, EClass, text): the statement throws EClass (or a class derived
// from it) whose message is exactly text.
#pragma once

#include <gtest/gtest.h>
#include <string>

// Runs the statement once in a try block and turns each outcome into a non-fatal gtest failure or
// a pass, so the test goes on after a mismatch. Both messages are compared as std::string, by
// content and not by pointer, and EClass needs a what(). The catch-all keeps other exceptions from
// leaving the macro. The do/while(false) makes it one statement, fit for an unbraced if/else. A
// comma in the statement outside parentheses, as in f<int, int>(), would split the macro's
// arguments; braces don't prevent that.
#define EXPECT_THROW_MESSAGE(statement, EClass, text)                                                        \
    do {                                                                                                     \
        try {                                                                                                \
            statement;                                                                                       \
            ADD_FAILURE() << #statement " threw nothing";                                                    \
        } catch (const EClass& thrown_) {                                                                    \
            EXPECT_EQ(std::string(thrown_.what()), std::string(text)) << #statement;                         \
        } catch (...) {                                                                                      \
            ADD_FAILURE() << #statement " threw another class than " #EClass;                                \
        }                                                                                                    \
    } while (false)
