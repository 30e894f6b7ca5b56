;;;; The load-time sorter's bulk route against the one-line-at-a-time program
;;;; (TREE01_BY_INSERTION_FAS), where user code can see the difference: STRING< redefined by
;;;; code that runs inside a read or a write, at the first, a middle or the last line; Gray
;;;; streams that keep, change, repeat or replace the strings they hand out, or signal part
;;;; way. The redefined STRING< records every call, so the comparisons the set's walks make
;;;; (and with them the shape of the tree they walk) are compared, not only the output.
(load (merge-pathnames "harness.lisp" *load-truename*) :verbose nil)

(defvar *log* '())
(defvar *builtin-string<* (fdefinition 'string<))

(defun use-string< (function)
  (let ((si:*ignore-package-locks* t))
    (setf (fdefinition 'string<) function)))

(defun order-backwards ()
  "From now on STRING< orders strings backwards, and logs each call."
  (use-string< (lambda (a b &rest more)
                 (declare (ignore more))
                 (push (list (copy-seq a) (copy-seq b)) *log*)
                 (string> a b))))

(defun order-as-before ()
  "From now on STRING< orders as the runtime's does, but logs each call."
  (use-string< (lambda (a b &rest more)
                 (declare (ignore more))
                 (push (list (copy-seq a) (copy-seq b)) *log*)
                 (funcall *builtin-string<* a b))))

(defun run-sorter (module make-input make-output)
  "Loads MODULE with fresh streams; returns what was written and the log of STRING< calls."
  (setf *log* '())
  (let* ((output (funcall make-output))
         (*standard-input* (funcall make-input))
         (*standard-output* output))
    (unwind-protect (load module :verbose nil :print nil)
      (use-string< *builtin-string<*))
    (list (output-text output) (reverse *log*))))

(defun check-same-as-by-insertion (description make-input &key (make-output #'make-collector))
  (let ((bulk (run-sorter (ext:getenv "TREE01_FAS") make-input make-output))
        (plain (run-sorter (ext:getenv "TREE01_BY_INSERTION_FAS") make-input make-output)))
    (unless (equal bulk plain)
      (fail "~A:~%    bulk wrote ~S after ~D comparisons~%    one by one wrote ~S after ~D"
            description (first bulk) (length (second bulk))
            (first plain) (length (second plain))))
    bulk))

;;; Streams

(defclass collector (gray:fundamental-character-output-stream)
  ((text :initform (make-string-output-stream) :reader collector-text)
   (lines :initform 0 :accessor lines-written)
   (after-line :initarg :after-line :initform nil :reader after-line)))

(defun make-collector (&optional after-line)
  (make-instance 'collector :after-line after-line))

(defmethod gray:stream-write-char ((stream collector) char)
  (write-char char (collector-text stream))
  (when (char= char #\Newline)
    (when (eql (incf (lines-written stream)) (after-line stream))
      (order-backwards)))
  char)

(defmethod gray:stream-line-column ((stream collector)) nil)

(defun output-text (stream)
  (if (typep stream 'collector)
      (get-output-stream-string (collector-text stream))
      (get-output-stream-string stream)))

;; A Gray stream that ends at once, switching the order as it is first read: put between two
;; native streams in a concatenated stream, it runs user code inside one native read-line.
(defclass order-switch (gray:fundamental-character-input-stream) ())

(defmethod gray:stream-read-char ((stream order-switch))
  (order-backwards)
  :eof)

(defun switching-input (lines before)
  "A native stream of LINES whose read of line number BEFORE (from 0) switches the order."
  (lambda ()
    (make-concatenated-stream
     (make-string-input-stream (format nil "~{~A~%~}" (subseq lines 0 before)))
     (make-instance 'order-switch)
     (make-string-input-stream (format nil "~{~A~%~}" (subseq lines before))))))

;; A Gray stream that ends at once, making *STANDARD-INPUT* another stream as it is read.
(defclass input-switch (gray:fundamental-character-input-stream)
  ((next :initarg :next :reader next-input)))

(defmethod gray:stream-read-char ((stream input-switch))
  (setf *standard-input* (next-input stream))
  :eof)

;; A Gray stream handing out given objects, running a hook before each.
(defclass scripted-input (gray:fundamental-character-input-stream)
  ((items :initarg :items :accessor items)
   (given :initform '() :accessor given)
   (hook :initarg :hook :initform nil :reader hook)))

(defmethod gray:stream-read-line ((stream scripted-input))
  (when (hook stream) (funcall (hook stream) stream (length (given stream))))
  (if (null (items stream))
      (values nil t)
      (let ((item (pop (items stream))))
        (push item (given stream))
        (values item nil))))

(defun scripted (make-items &optional hook)
  "Makes a new stream of the objects MAKE-ITEMS makes afresh, for each run."
  (lambda () (make-instance 'scripted-input :items (funcall make-items) :hook hook)))

;;; Inputs

(defun random-lines (count seed)
  (let ((*random-state* (make-random-state seed)))
    (loop repeat count
          collect (let ((line (make-string (random 4))))
                    (dotimes (i (length line) line)
                      (setf (char line i) (char "abc" (random 3))))))))

(defparameter *lines* (random-lines 40 7))
(defparameter *fresh-lines* (lambda () (mapcar #'copy-seq *lines*)))

(defun expected-sort (lines)
  (format nil "~{~A~%~}" (sort (remove-duplicates lines :test #'string=) #'string<)))

;;; Tests

(deftest the-bulk-route-sorts-as-the-set-does ()
  (check (first (check-same-as-by-insertion
                 "no switch" (lambda () (make-string-input-stream (format nil "~{~A~%~}" *lines*)))
                 :make-output #'make-string-output-stream))
         (expected-sort *lines*)))

(deftest an-order-switched-inside-a-native-read-line ()
  ;; Before the first line (the first insertion compares nothing), at a middle line, at the
  ;; last line, and at the end of input (the switch then shows in the first removal).
  (dolist (before '(0 1 20 39 40))
    (check-same-as-by-insertion (format nil "switch reading line ~D" before)
                                (switching-input *lines* before))))

(deftest an-order-switched-after-a-line-is-written ()
  ;; After the first, a middle and the last line written: after the last, no walk is left.
  (let ((distinct (length (remove-duplicates *lines* :test #'string=))))
    (dolist (after (list 1 (floor distinct 2) (1- distinct) distinct))
      (check-same-as-by-insertion (format nil "switch after writing line ~D" after)
                                  (switching-input *lines* 40)
                                  :make-output (lambda () (make-collector after))))))

(deftest an-order-switched-by-a-gray-read-line ()
  (dolist (at '(0 1 20 39))
    (check-same-as-by-insertion
     (format nil "gray stream switching at line ~D" at)
     (scripted *fresh-lines*
               (lambda (stream read) (declare (ignore stream)) (when (= read at) (order-as-before)))))))

(deftest gray-streams-that-keep-change-or-replace-their-strings ()
  (flet ((scripted-case (description make-items &optional hook)
           (check-same-as-by-insertion description (scripted make-items hook))))
    ;; An earlier line changed after it was stored: the set's tree keeps it where it was put.
    (scripted-case "earlier line changed" *fresh-lines*
                   (lambda (stream read)
                     (when (= read 25) (setf (char (car (last (given stream))) 0) #\z)
                       (order-as-before))))
    (scripted-case "earlier line changed, order untouched" *fresh-lines*
                   (lambda (stream read)
                     (when (and (= read 25) (plusp (length (car (last (given stream))))))
                       (setf (char (car (last (given stream))) 0) #\z))))
    (scripted-case "one string handed out again, changed in between"
                   (lambda () (let ((shared (make-string 2 :initial-element #\b)))
                                (list "c" shared "a" shared "b")))
                   (lambda (stream read)
                     (when (= read 3) (setf (char (first (given stream)) 0) #\a))))
    ;; Native lines first, then a Gray stream changing a line it gave, once the set has made
    ;; enough operations to have built its key index from the tree.
    (check-same-as-by-insertion
     "native lines, then a Gray stream changing its lines"
     (lambda ()
       (let ((gray (funcall (scripted (lambda () (random-lines 400 5))
                                      (lambda (stream read)
                                        (when (= read 25)
                                          (setf (char (car (last (given stream))) 0) #\0)))))))
         (make-concatenated-stream
          (make-string-input-stream (format nil "~{~A~%~}" (subseq *lines* 0 10)))
          (make-instance 'input-switch :next gray)))))
    (scripted-case "a non-string ends the input"
                   (lambda () (append (subseq *lines* 0 10) (list 42 "zz"))))
    (scripted-case "a string with a fill pointer"
                   (lambda () (list "b" (make-array 3 :element-type 'character :fill-pointer 1
                                                      :initial-contents "abc")
                                    "a")))))

(deftest a-signal-part-way-through-reading ()
  ;; A handler switches the order inside the read and lets it go on.
  (flet ((continuing-input (at)
           (scripted *fresh-lines*
                     (lambda (stream read)
                       (declare (ignore stream))
                       (when (= read at) (cerror "Go on." "line ~D" read))))))
    (dolist (at '(0 20 39))
      (handler-bind ((simple-error (lambda (c) (order-backwards) (continue c))))
        (check-same-as-by-insertion (format nil "signal at line ~D, continued" at)
                                    (continuing-input at))))
    ;; A read that signals and unwinds: nothing written, on either route.
    (flet ((unwound (module)
             (let ((output (make-collector)))
               (handler-case
                   (let ((*standard-input*
                           (funcall (scripted *fresh-lines*
                                              (lambda (stream read)
                                                (declare (ignore stream))
                                                (when (= read 20) (error "line 20"))))))
                         (*standard-output* output))
                     (load module :verbose nil :print nil))
                 (simple-error () nil))
               (output-text output))))
      (check (unwound (ext:getenv "TREE01_FAS")) (unwound (ext:getenv "TREE01_BY_INSERTION_FAS"))))))

(deftest many-lines-with-a-switch-in-the-middle ()
  (let ((lines (random-lines 3000 11)))
    (check-same-as-by-insertion "3000 lines, switch at 1500" (switching-input lines 1500))
    (check-same-as-by-insertion "3000 lines, switch after writing 10"
                                (switching-input lines 3000)
                                :make-output (lambda () (make-collector 10)))))

(run-tests)
