// vitrella-sheet-reader: reads one price list for the program and vitrella-admin in a
// process of its own, so that a hostile file cannot take them down.

#include "exchange/SheetReadProcess.h"

int main(int argc, char **argv)
{
    return RunSheetReaderProcess(argc, argv);
}
