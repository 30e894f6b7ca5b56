;;;; Keys and comparisons: pull-data, op-func and the six operators.
(load (merge-pathnames "harness.lisp" *load-truename*) :verbose nil)
(load-module)

(defparameter +error-line+ (format nil "ERR: in op-func~%"))

(deftest key-of-items ()
  (loop for (item key) in '((nil nil) ((3 4) 3) ("abc" "abc") (7 7) (((1 2) 3) (1 2)) (#\c #\c))
        do (check (pull-data item) key)))

(deftest operators-on-strings-and-numbers ()
  ;; operator, a, b, expected result (mismatch indices for string< and string<=)
  (loop for (op a b expected)
          in '((op< "apple" "banana" 0) (op< "banana" "apple" nil) (op< "ab" "abc" 2)
               (op<= "abc" "abc" 3) (op<= "abd" "abc" nil)
               (op= "k" "k" t) (op= "k" "K" nil)
               (opn= "k" "K" t) (opn= "k" "k" nil)
               (op> "b" "a" t) (op> "a" "a" nil) (op>= "a" "a" t) (op>= "a" "b" nil)
               (op= 1 1.0 t) (op< 3 2.5 nil) (op< 2 5/2 t) (op<= 2 2 t)
               (op> 3 2 t) (op>= 2 3 nil) (opn= 1 2 t)
               (op< 10000000000000000000000 10000000000000000000001 t))
        do (check (funcall op a b) expected)))

(deftest list-items-compare-by-their-heads ()
  (check (op= (list "k" 1) "k") t)
  (check (op< "a" (list "b" 2)) 0)
  (check (op< (list 1 :x) (list 2 :y)) t))

(deftest string-order-is-by-character-code ()
  (check (op< "B" "a") 0)
  (check (op< (string (code-char 200)) "z") nil)
  ;; base strings and strings of any character compare alike
  (check (op= (coerce "abc" 'base-string) (make-array 3 :element-type 'character
                                                          :initial-contents "abc"))
         t))

(deftest operators-give-exactly-what-the-standard-functions-give ()
  ;; Random pairs of strings (of both string types, with shared prefixes, empty ones, wide
  ;; characters, fill pointers) and of fixnums, against direct calls of the functions.
  (let ((*random-state* (make-random-state 11)))
    (flet ((random-string ()
             (let* ((length (random 12))
                    (wide (zerop (random 3)))
                    (string (make-array length :element-type (if wide 'character 'base-char)
                                               :fill-pointer length :adjustable (zerop (random 4)))))
               (dotimes (i length)
                 (setf (char string i)
                       (if (and wide (zerop (random 5))) (code-char (+ 200 (random 400)))
                           (char "abz" (random 3)))))
               (when (and (plusp length) (zerop (random 4))) (decf (fill-pointer string)))
               string)))
      (dotimes (i 3000)
        (let ((a (random-string)) (b (if (zerop (random 4)) (copy-seq (random-string)) (random-string))))
          (when (zerop (random 3)) (setf b (concatenate 'string a b)))
          (check (op< a b) (string< a b))
          (check (op<= a b) (string<= a b))
          (check (op= a b) (string= a b))
          (check (op> a b) (not (string<= a b)))
          (check (op>= a b) (not (string< a b)))
          (check (opn= a b) (not (string= a b)))))
      (dotimes (i 1000)
        (let ((a (- (random 20) 10)) (b (- (random 20) 10)))
          (check (list (op< a b) (op<= a b) (op= a b)) (list (< a b) (<= a b) (= a b))))))))

(deftest first-key-chooses-the-comparison ()
  ;; a symbol as second key is accepted by the string comparison, through its name
  (check-output (op< "A" 'b) "" 0)
  (check-output (op< "a" 'b) "" nil)
  ;; a second key of the wrong kind is the comparison's own type error
  (check-signals type-error (op< 1 "a"))
  (check-signals type-error (op= 1 '(x)))
  (check-signals type-error (op< #c(1 2) 1)))

(deftest neither-string-nor-number-writes-the-error-line ()
  ;; what is written and what comes back, for each operator, when the first key is a symbol
  (loop for (op value) in '((op< "ERR: in op-func") (op= "ERR: in op-func")
                            (op<= "ERR: in op-func") (opn= nil) (op> nil) (op>= nil))
        do (check-output (funcall op 'a "x") +error-line+ value))
  (loop for first-key in (list #\a nil :k (list 'a 1) (vector 1))
        do (check-output (op< first-key 1) +error-line+ "ERR: in op-func"))
  (check-output (op-func #'string< #'< 'a 1) +error-line+ "ERR: in op-func"))

(deftest error-line-goes-to-the-current-standard-output ()
  (let ((captured (make-string-output-stream)))
    (check (output-of (let ((*standard-output* captured)) (op< 'a 1))) "")
    (check (get-output-stream-string captured) +error-line+)))

(deftest op-func-passes-on-every-value ()
  (check-values (op-func #'floor #'floor 7 2) 3 1)
  (check-values (op-func (lambda (a b) (values a b :third)) nil "s" 4) "s" 4 :third)
  (check-values (op-func nil (lambda (a b) (values b a)) '(5 . 6) '(7 . 8)) 7 5)
  ;; symbols naming functions work as well as function objects
  (check (op-func 'string< '< "a" "b") 0))

(deftest standard-comparisons-are-looked-up-at-every-call ()
  (with-redefined-function (< (lambda (a b) (declare (ignore a b)) :redefined))
    (check (op< 1 2) :redefined)
    (check (op>= 1 2) nil))
  (check (op< 1 2) t)
  (with-redefined-function (string= (lambda (a b) (list a b)))
    (check (op= '("k" 1) "k") '("k" "k"))))

(deftest module-functions-call-one-another-directly ()
  (with-redefined-function (op-func (lambda (&rest args) (declare (ignore args)) :redefined))
    (check (op< "a" "b") 0)
    (check (opn= 1 1) nil))
  (with-redefined-function (pull-data (lambda (x) (declare (ignore x)) "zzz"))
    (check (op= '("k") "k") t))
  (with-redefined-function (op= (lambda (a b) (declare (ignore a b)) nil))
    (let ((set (tree01)))
      (funcall set 'insert "x")
      (check (funcall set 'insert "x") nil))))

(run-tests)
