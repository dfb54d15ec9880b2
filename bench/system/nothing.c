/* A command processor that does nothing, linked static so that its own
   memory is next to none: the door's peak then is the door's. */
int main(void) {
    return 0;
}
