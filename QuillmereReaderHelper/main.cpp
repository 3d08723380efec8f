/*
 * Hands the command line to the helper and returns its result.
 */
#include "QuillmereReaderHelper/QuillmereReaderHelper.hpp"

int main(int argc, char** argv) {
    return quillmere::runQuillmereReaderHelperApp(argc, argv);
}
