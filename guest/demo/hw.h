/* The console's registers as the demo drives them: interrupt controller, DMA, GPU, CD-ROM drive,
 * SPU, MDEC and the serial port of pads and memory cards. */
#ifndef DEMO_HW_H
#define DEMO_HW_H

#include <stdint.h>

#define REG8(a) (*(volatile uint8_t *)(a))
#define REG16(a) (*(volatile uint16_t *)(a))
#define REG32(a) (*(volatile uint32_t *)(a))

/* Interrupt controller: polled, never taken (I_MASK stays 0). */
#define I_STAT REG32(0x1F801070u)
#define I_MASK REG32(0x1F801074u)
#define IRQ_VBLANK 0x001u
#define IRQ_SIO 0x080u

/* DMA: channels 0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM, 4 SPU, 6 ordering-table clear. */
#define DMA_MADR(c) REG32(0x1F801080u + 16u * (c))
#define DMA_BCR(c) REG32(0x1F801084u + 16u * (c))
#define DMA_CHCR(c) REG32(0x1F801088u + 16u * (c))
#define DMA_DPCR REG32(0x1F8010F0u)
#define DMA_BUSY 0x01000000u
#define DMA_TO_RAM_BLOCKS 0x01000200u
#define DMA_FROM_RAM_BLOCKS 0x01000201u
#define DMA_LINKED_LIST 0x01000401u
#define DMA_OTC 0x11000002u

/* GPU. */
#define GP0 REG32(0x1F801810u)
#define GP1 REG32(0x1F801814u)
#define GPUSTAT REG32(0x1F801814u)
#define GPUSTAT_CMD_READY 0x04000000u
#define GPUSTAT_DMA_READY 0x10000000u

/* CD-ROM drive: an index register and three banked byte registers. */
#define CD_INDEX REG8(0x1F801800u)
#define CD_REG1 REG8(0x1F801801u)
#define CD_REG2 REG8(0x1F801802u)
#define CD_REG3 REG8(0x1F801803u)

/* SPU. */
#define SPU_VOICE(v, r) REG16(0x1F801C00u + 16u * (v) + (r))
#define SPU_VOL_L 0x0u
#define SPU_VOL_R 0x2u
#define SPU_PITCH 0x4u
#define SPU_START 0x6u
#define SPU_ADSR_LO 0x8u
#define SPU_ADSR_HI 0xAu
#define SPU_MAIN_VOL_L REG16(0x1F801D80u)
#define SPU_MAIN_VOL_R REG16(0x1F801D82u)
#define SPU_REVERB_VOL_L REG16(0x1F801D84u)
#define SPU_REVERB_VOL_R REG16(0x1F801D86u)
#define SPU_KON_LO REG16(0x1F801D88u)
#define SPU_KON_HI REG16(0x1F801D8Au)
#define SPU_KOFF_LO REG16(0x1F801D8Cu)
#define SPU_KOFF_HI REG16(0x1F801D8Eu)
#define SPU_PMON_LO REG16(0x1F801D90u)
#define SPU_NON_LO REG16(0x1F801D94u)
#define SPU_EON_LO REG16(0x1F801D98u)
#define SPU_EON_HI REG16(0x1F801D9Au)
#define SPU_REVERB_BASE REG16(0x1F801DA2u)
#define SPU_XFER_ADDR REG16(0x1F801DA6u)
#define SPU_CTRL REG16(0x1F801DAAu)
#define SPU_XFER_CTRL REG16(0x1F801DACu)
#define SPU_STAT REG16(0x1F801DAEu)
#define SPU_CD_VOL_L REG16(0x1F801DB0u)
#define SPU_CD_VOL_R REG16(0x1F801DB2u)
#define SPU_EXT_VOL_L REG16(0x1F801DB4u)
#define SPU_EXT_VOL_R REG16(0x1F801DB6u)
#define SPU_REVERB_REG(i) REG16(0x1F801DC0u + 2u * (i))

/* MDEC. */
#define MDEC_DATA REG32(0x1F801820u)
#define MDEC_CTRL REG32(0x1F801824u)

/* Serial port 0: pads and memory cards. */
#define JOY_DATA REG8(0x1F801040u)
#define JOY_STAT REG16(0x1F801044u)
#define JOY_MODE REG16(0x1F801048u)
#define JOY_CTRL REG16(0x1F80104Au)
#define JOY_BAUD REG16(0x1F80104Eu)

#endif
