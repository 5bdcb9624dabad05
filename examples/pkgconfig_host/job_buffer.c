/*
 * job_buffer - a host that keeps a job's data the way the suite does: the
 * buffer is compressed into the compressed-buffer format, encrypted under a
 * parameter set, restored, and compared; failures are shown with the status
 * texts of the installed errors files.
 *
 *   job_buffer <errors directory> [file]
 *
 * Without a file it makes 1 MiB of drill-like text.  Exit status 0 when the
 * data comes back intact.
 */
#include <gen.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char *what, int st)
{
    char mess[GEN_ERR_MESS_SIZE];
    gen__err_mess(st, mess);
    fprintf(stderr, "%s: %s\n", what, mess);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: job_buffer <errors directory> [file]\n");
        return 2;
    }
    gen__err_read(argv[1], "*");

    char *data = NULL;
    int len = 0;
    if (argc == 3) {
        int st = gen__fs_file_read(argv[2], &data, &len);
        if (st != 0)
            return fail("reading the job file", st);
    } else {
        len = 1 << 20;
        data = (char *)GEN_MALLOC(len);
        if (!data)
            return fail("allocating the job buffer", GEN_MEM_INTERNAL);
        for (int32_t i = 0, n = 0; i < len; i += n) {
            char line[32];
            n = snprintf(line, sizeof line, "X%05dY%05dT%02d\n", i % 99991, i % 77773, i % 17);
            memcpy(data + i, line, (size_t)(n < len - i ? n : len - i));
        }
    }

    int32_t comp_alloc = len + len / 10 + 1024;
    unsigned char *comp = (unsigned char *)GEN_MALLOC(comp_alloc);
    uint32_t comp_len = 0;
    int st = gen__compress_gzip_buffer(-1, 1, data, len, comp_alloc, comp, &comp_len);
    if (st != 0)
        return fail("compressing", st);

    int32_t encr_alloc = 0;
    st = gen__crypt_encrypt_max_len(3, (int32_t)comp_len, &encr_alloc);
    if (st != 0)
        return fail("sizing the encrypted buffer", st);
    unsigned char *encr = (unsigned char *)GEN_MALLOC(encr_alloc);
    uint32_t encr_len = 0;
    st = gen__crypt_encrypt_buffer(3, comp, (int32_t)comp_len, encr_alloc, encr, &encr_len);
    if (st != 0)
        return fail("encrypting", st);

    uint32_t decr_len = 0, back_len = 0;
    unsigned char *decr = (unsigned char *)GEN_MALLOC(comp_alloc);
    char *back = (char *)GEN_MALLOC(len > 0 ? len : 1);
    st = gen__crypt_decrypt_buffer(3, encr, (int32_t)encr_len, comp_alloc, decr, &decr_len);
    if (st != 0)
        return fail("decrypting", st);
    st = gen__compress_gunzip_buffer(decr, (int32_t)decr_len, len, back, &back_len);
    if (st != 0)
        return fail("restoring", st);

    int intact = back_len == (uint32_t)len && memcmp(back, data, (size_t)len) == 0;
    printf("job data: %d bytes, compressed %u, encrypted %u, restored %s\n", (int)len,
           (unsigned)comp_len, (unsigned)encr_len, intact ? "intact" : "DAMAGED");

    GEN_FREE(back);
    GEN_FREE(decr);
    GEN_FREE(encr);
    GEN_FREE(comp);
    GEN_FREE(data);

    gen__err_free();
    return intact ? 0 : 1;
}
