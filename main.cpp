#include "app/startup.h"

int main(int argc, char* argv[])
{
    return larkspan::run_application(argc, argv);
}
